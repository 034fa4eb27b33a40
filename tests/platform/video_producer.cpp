/*
 * Acts as a PipeWire screen-cast source whose frames a test sends one at a time. The constructor
 * connects a driver stream on its own thread loop and returns once the node id is known;
 * PipeWire's callbacks then negotiate the format, set up buffers and report states and finished
 * cycles. A test calls waitStreaming, then push, which retries send until the last cycle is done
 * and a buffer is free. The loop's lock guards the stream and cycling_, while mutex_ guards the
 * flags that waiting threads check.
 */
#include "platform/video_producer.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace tolvin::testing {

// The stream keeps a pointer to this callback table, so the table has to outlive the stream.
// Defining it here keeps PipeWire's struct definitions out of the header.
class VideoProducer::Events {
 public:
  spa_hook hook{};
  pw_stream_events events{};
};

namespace {

// As mutter offers it: one fixed size, room for a 384 x 384 cursor bitmap.
constexpr int kCursorMetaSize =
    static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 384 * 384 * 4;

// Every format other than RGB and BGR counts as 4 bytes, so one with another pixel size needs its
// own case; the stride, buffer size and row copies all rest on this.
int bytesOf(std::uint32_t format) {
  return format == SPA_VIDEO_FORMAT_RGB || format == SPA_VIDEO_FORMAT_BGR ? 3 : 4;
}

}  // namespace

// The stride rounds up to a multiple of 16: 10 RGB pixels take 30 bytes, (30 + 15) / 16 is 2, so a
// row occupies 32. Throws when the stream cannot connect or its node is not known within ten
// seconds.
VideoProducer::VideoProducer(std::uint32_t spaFormat, int width, int height, BufferMemory memory,
                             int buffers)
    : format_(spaFormat),
      width_(width),
      height_(height),
      // Rows padded to 16 bytes, as real producers do: the consumer must use the stride.
      stride_((static_cast<std::size_t>(width) * bytesOf(spaFormat) + 15) / 16 * 16),
      memory_(memory),
      buffers_(buffers),
      events_(std::make_unique<Events>()) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("test-producer", nullptr);
  // PipeWire checks this version before calling entries added to the struct later, trigger_done
  // among them; without that event cycling_ would stay set and push would time out.
  events_->events.version = PW_VERSION_STREAM_EVENTS;
  events_->events.state_changed = [](void* self, pw_stream_state, pw_stream_state state,
                                     const char*) {
    static_cast<VideoProducer*>(self)->onState(state);
  };
  events_->events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
    // A null format param means the format was cleared, which leaves no buffers to describe.
    if (id == SPA_PARAM_Format && param != nullptr) static_cast<VideoProducer*>(self)->onFormat();
  };
  events_->events.add_buffer = [](void* self, pw_buffer* buffer) {
    static_cast<VideoProducer*>(self)->onAddBuffer(buffer);
  };
  events_->events.remove_buffer = [](void* self, pw_buffer* buffer) {
    static_cast<VideoProducer*>(self)->onRemoveBuffer(buffer);
  };
  events_->events.trigger_done = [](void* self) {
    static_cast<VideoProducer*>(self)->onCycleDone();
  };

  // Taken before the thread starts, so the loop dispatches nothing until stream_ is assigned and
  // connected. Connecting may report a state on this thread, and onState locks mutex_, so mutex_
  // must not be held here.
  pw_thread_loop_lock(loop_);
  pw_thread_loop_start(loop_);
  stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "test-screen",
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Video",
                                                   PW_KEY_NODE_NAME, "tolvin-test-screen", nullptr),
                                 &events_->events, this);
  // The built format lies inside this array, which therefore has to live until pw_stream_connect
  // returns.
  std::array<std::uint8_t, 1024> space{};
  spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), space.size());
  spa_video_info_raw info{};
  info.format = static_cast<spa_video_format>(format_);
  info.size = SPA_RECTANGLE(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // A rate of 0/1 is PipeWire's way to say variable: frames come when pushed, not at a fixed pace.
  info.framerate = SPA_FRACTION(0, 1);
  const spa_pod* params[] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  // With ALLOC_BUFFERS the memory comes from onAddBuffer; with MAP_BUFFERS PipeWire maps its own,
  // so send finds a usable data pointer either way.
  const int flags = PW_STREAM_FLAG_DRIVER |
                    (memory_ == BufferMemory::kProducersMemfd ? PW_STREAM_FLAG_ALLOC_BUFFERS
                                                              : PW_STREAM_FLAG_MAP_BUFFERS);
  const int connected = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                          static_cast<pw_stream_flags>(flags), params, 1);
  pw_thread_loop_unlock(loop_);
  if (connected < 0) throw std::runtime_error("the test producer cannot connect");

  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return nodeKnown_; })) {
    throw std::runtime_error("the test producer's node never appeared");
  }
}

// The stream goes first, while its loop still exists. The thread is then stopped without the
// loop's lock held, since it may need that lock to finish.
VideoProducer::~VideoProducer() {
  stop();
  pw_thread_loop_stop(loop_);
  pw_thread_loop_destroy(loop_);
}

// Can be called repeatedly, as the destructor does after a test's own call. A later push finds no
// stream and returns false once its limit has passed.
void VideoProducer::stop() {
  pw_thread_loop_lock(loop_);
  if (stream_ != nullptr) pw_stream_destroy(stream_);
  stream_ = nullptr;
  pw_thread_loop_unlock(loop_);
}

void VideoProducer::onState(int state) {
  const std::lock_guard lock(mutex_);
  // States are ordered, so this holds for paused and streaming. The node has an id only from then
  // on, and it is recorded once.
  if (state >= PW_STREAM_STATE_PAUSED && !nodeKnown_) {
    nodeId_ = pw_stream_get_node_id(stream_);
    nodeKnown_ = true;
  }
  streaming_ = state == PW_STREAM_STATE_STREAMING;
  // An empty first cycle: from then on queueing a buffer no longer starts one by itself.
  if (streaming_ && !cycling_) startCycle();
  changed_.notify_all();
}

void VideoProducer::onFormat() {
  std::array<std::uint8_t, 1024> space{};
  spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), space.size());
  // Padding counts: 4 rows with a stride of 32 need 128 bytes. onAddBuffer allocates the same
  // amount.
  const auto size = static_cast<int>(stride_ * static_cast<std::size_t>(height_));
  const spa_pod* params[] = {
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
          SPA_POD_CHOICE_RANGE_Int(buffers_, buffers_, buffers_), SPA_PARAM_BUFFERS_blocks,
          SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
          SPA_POD_Int(static_cast<int>(stride_)), SPA_PARAM_BUFFERS_dataType,
          SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))),
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
      static_cast<const spa_pod*>(
          spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                     SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                                     SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))),
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize))),
  };
  // The metadata has to be asked for here; send skips any kind that a buffer came without.
  pw_stream_update_params(stream_, params, 4);
}

// A memfd of the producer's own for each buffer, as a desktop allocates its screen cast's.
void VideoProducer::onAddBuffer(pw_buffer* buffer) {
  if (memory_ != BufferMemory::kProducersMemfd) return;
  spa_data& data = buffer->buffer->datas[0];
  const std::size_t size = stride_ * static_cast<std::size_t>(height_);
  const int fd = ::memfd_create("test-screen", MFD_CLOEXEC);
  // The file gets its size before it is mapped, because touching pages past the end of a file
  // raises SIGBUS.
  void* memory = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0
                     ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  if (memory == MAP_FAILED) {
    ADD_FAILURE() << "the test producer cannot make a buffer";  // PipeWire's thread: no throw
    if (fd >= 0) ::close(fd);
    return;
  }
  // Filled in only after the mapping succeeded; onRemoveBuffer recognises such a buffer by its
  // type and uses the size and descriptor to undo it.
  data.type = SPA_DATA_MemFd;
  data.flags = SPA_DATA_FLAG_READWRITE;
  data.fd = fd;
  data.mapoffset = 0;
  data.maxsize = static_cast<std::uint32_t>(size);
  data.data = memory;
}

void VideoProducer::onRemoveBuffer(pw_buffer* buffer) {
  if (memory_ != BufferMemory::kProducersMemfd) return;
  spa_data& data = buffer->buffer->datas[0];
  if (data.type != SPA_DATA_MemFd) return;
  ::munmap(data.data, data.maxsize);
  ::close(static_cast<int>(data.fd));
}

bool VideoProducer::waitStreaming(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return streaming_; });
}

bool VideoProducer::push(const ProducedFrame& frame, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The lock is held for one attempt only, so that between attempts the loop's thread can run
    // onCycleDone. The deadline is checked after the attempt, so even a zero limit gets one try.
    pw_thread_loop_lock(loop_);
    const bool sent = stream_ != nullptr && send(frame);
    pw_thread_loop_unlock(loop_);
    if (sent) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The last cycle runs, or every buffer is still with the consumer (it gives one back within
    // its next cycle).
    std::unique_lock lock(mutex_);
    // No callback announces a returned buffer, and onCycleDone notifies without mutex_, so a
    // wake-up can be missed; the short timeout bounds the delay.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

// Fills a free buffer, queues it and starts the graph's cycle, as a desktop does when the screen
// changed; not while the last cycle is still running (false then). A driver that starts a cycle
// before its consumer finished the last makes PipeWire start the graph over, and the buffers on
// their way are handed back to it unread: a burst of frames could vanish when the consumer's
// thread is slow to run, until the next frame.
bool VideoProducer::send(const ProducedFrame& frame) {
  // Checked before dequeuing, so a refused attempt never holds a buffer it would have to give
  // back.
  if (cycling_) return false;
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (buffer == nullptr) return false;
  spa_buffer* b = buffer->buffer;
  spa_data& data = b->datas[0];
  const std::size_t row = static_cast<std::size_t>(width_) * bytesOf(format_);
  // Source rows are packed while the buffer's are padded: with 10 RGB pixels, row 2 is copied from
  // byte 60 to byte 64. The frame must hold height times the packed row length.
  if (!frame.bytes.empty()) {
    for (int y = 0; y < height_; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(data.data) + y * stride_, frame.bytes.data() + y * row,
                  row);
    }
  }
  data.chunk->offset = 0;
  data.chunk->stride = static_cast<std::int32_t>(stride_);
  // A size of zero marks a buffer without a picture, whose memory may still hold an earlier
  // frame's pixels.
  data.chunk->size = frame.bytes.empty() ? 0 : static_cast<std::uint32_t>(stride_ * height_);
  data.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->seq = sequence_++;
  }
  if (auto* crop = static_cast<spa_meta_region*>(
          spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
    // Buffers are reused, so a frame without a crop writes an empty region over the one an earlier
    // frame left.
    const FrameRegion r = frame.crop.value_or(FrameRegion{});
    crop->region = SPA_REGION(r.x, r.y, static_cast<std::uint32_t>(r.width),
                              static_cast<std::uint32_t>(r.height));
  }
  if (auto* cursor = static_cast<spa_meta_cursor*>(
          spa_buffer_find_meta_data(b, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    const Point at = frame.cursor.value_or(Point{});
    // Id 0 tells the consumer there is no cursor information. Positions lose their fraction, 10.75
    // becoming 10, and a bitmap offset of 0 means no bitmap comes along.
    cursor->id = frame.cursor ? 1 : 0;
    cursor->flags = 0;
    cursor->position = SPA_POINT(static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y));
    cursor->hotspot = SPA_POINT(0, 0);
    cursor->bitmap_offset = 0;
  }
  pw_stream_queue_buffer(stream_, buffer);
  startCycle();
  return true;
}

// On the loop's thread, or under its lock.
void VideoProducer::startCycle() {
  // Set before the trigger, so that the flag cannot overwrite a completion reported for this same
  // cycle.
  cycling_ = true;
  pw_stream_trigger_process(stream_);
}

// Called by PipeWire on the loop's thread, which is what keeps cycling_ consistent with send; the
// notification lets a waiting push try again early.
void VideoProducer::onCycleDone() {
  cycling_ = false;
  changed_.notify_all();
}

}  // namespace tolvin::testing
