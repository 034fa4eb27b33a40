#include "platform/linux/pipewire_capture.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"
#include "platform/frame_conversion.h"

namespace tolvin {
namespace {

constexpr const char* kPipeWireDomain = "PipeWire";

// The layouts taken, the desktop's own first (GNOME's and KDE's screen casts are BGRx or BGRA):
// a frame of those needs no conversion.
constexpr std::array<std::pair<spa_video_format, PixelOrder>, 10> kLayouts{{
    {SPA_VIDEO_FORMAT_BGRx, PixelOrder::kBGRx},
    {SPA_VIDEO_FORMAT_BGRA, PixelOrder::kBGRA},
    {SPA_VIDEO_FORMAT_RGBx, PixelOrder::kRGBx},
    {SPA_VIDEO_FORMAT_RGBA, PixelOrder::kRGBA},
    {SPA_VIDEO_FORMAT_xRGB, PixelOrder::kxRGB},
    {SPA_VIDEO_FORMAT_xBGR, PixelOrder::kxBGR},
    {SPA_VIDEO_FORMAT_ARGB, PixelOrder::kARGB},
    {SPA_VIDEO_FORMAT_ABGR, PixelOrder::kABGR},
    {SPA_VIDEO_FORMAT_RGB, PixelOrder::kRGB},
    {SPA_VIDEO_FORMAT_BGR, PixelOrder::kBGR},
}};

std::optional<PixelOrder> orderOf(std::uint32_t format) {
  for (const auto& [video, order] : kLayouts) {
    if (video == format) return order;
  }
  return std::nullopt;
}

constexpr const char* kUnreadableGpuBuffers =
    "The desktop shares the screen only in graphics memory that cannot be read here; "
    "it needs to share it in shared memory (shm) instead";

// Room for the cursor's metadata with a bitmap of `side` x `side` pixels. A desktop offers a
// size of its own (mutter a fixed 384 x 384, for its largest cursors at scale 2 and more), and a
// range that does not hold it agrees on no cursor metadata at all.
constexpr int cursorMetaSize(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}
// The largest taken: 4 MiB a buffer. The bitmap is never read, so its pages are never touched,
// and a stream's at most 16 buffers bound what is mapped.
constexpr int kLargestCursor = 1024;

void destroyThreadLoop(pw_thread_loop* loop) {
  pw_thread_loop_destroy(loop);
}
void destroyContext(pw_context* context) {
  pw_context_destroy(context);
}

// One buffer's memory, mapped for reading for as long as the buffer, or a frame being read from
// it, lives.
class Mapping {
 public:
  // Null when the buffer is not in memory this process can map.
  static std::shared_ptr<const Mapping> of(const spa_data& data) {
    if (data.type != SPA_DATA_MemFd && data.type != SPA_DATA_DmaBuf) return nullptr;
    const std::size_t length = data.mapoffset + data.maxsize;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(data.fd), 0);
    if (base == MAP_FAILED) return nullptr;
    // Graphics memory is read between two syncs, which may come after PipeWire closed its
    // descriptor: a copy of our own.
    Fd gpu = data.type == SPA_DATA_DmaBuf
                 ? Fd(::fcntl(static_cast<int>(data.fd), F_DUPFD_CLOEXEC, 0))
                 : Fd();
    return std::make_shared<const Mapping>(base, length, std::move(gpu));
  }

  Mapping(void* base, std::size_t length, Fd gpu)
      : base_(base), length_(length), gpu_(std::move(gpu)) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(base_, length_); }

  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(base_); }
  void beginRead() const { sync(DMA_BUF_SYNC_START); }
  // The pages read leave this process; the memory stays the desktop's, and a later read maps
  // it in again.
  void endRead() const {
    sync(DMA_BUF_SYNC_END);
    ::madvise(base_, length_, MADV_DONTNEED);
  }

 private:
  void sync(std::uint64_t phase) const {
    if (!gpu_) return;
    dma_buf_sync sync{.flags = phase | DMA_BUF_SYNC_READ};
    ::ioctl(gpu_.get(), DMA_BUF_IOCTL_SYNC, &sync);
  }

  void* base_;
  std::size_t length_;
  Fd gpu_;
};

// A frame held back from the desktop in its buffer.
struct HeldFrame {
  pw_buffer* buffer = nullptr;  // null once the stream took the buffer away
  std::shared_ptr<const Mapping> mapping;
  FrameView view;  // the whole frame, in `mapping`
  FrameRegion picture;
};

// A desktop needs a free buffer to send a frame, and PipeWire gives one buffer back per frame:
// with one held here, one being read and one on its way back, a fourth keeps the desktop going.
constexpr int kBuffersToHoldOne = 4;

void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// The PipeWire side: a thread loop of its own, the connection, the registry (to notice the node
// going away) and the input stream. Every callback runs on the loop's thread.
class PipeWireCapture::Stream {
 public:
  Stream(Shared& shared, std::uint32_t nodeId) : shared_(shared), nodeId_(nodeId) {
    initPipeWireOnce();
    loop_.reset(pw_thread_loop_new("tolvin-capture", nullptr));
    if (!loop_) throw posixError(errno, "Cannot start PipeWire's thread");
    context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
    if (!context_) throw posixError(errno, "Cannot create a PipeWire context");
    if (pw_thread_loop_start(loop_.get()) < 0) {
      throw Error(kPipeWireDomain, 0, "Cannot start PipeWire's thread");
    }
  }

  ~Stream() {
    pw_thread_loop_lock(loop_.get());
    if (stream_) {
      spa_hook_remove(&streamHook_);
      pw_stream_destroy(stream_);
    }
    if (registry_) {
      spa_hook_remove(&registryHook_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&coreHook_);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_.get());
    pw_thread_loop_stop(loop_.get());
  }

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void connect(std::optional<Fd> remote) {
    pw_thread_loop_lock(loop_.get());
    try {
      connectLocked(std::move(remote));
    } catch (...) {
      pw_thread_loop_unlock(loop_.get());
      throw;
    }
    pw_thread_loop_unlock(loop_.get());
  }

 private:
  void connectLocked(std::optional<Fd> remote) {
    core_ = remote ? pw_context_connect_fd(context_.get(), remote->release(), nullptr, 0)
                   : pw_context_connect(context_.get(), nullptr, 0);
    if (!core_) throw posixError(errno, "Cannot connect to PipeWire");
    static constexpr pw_core_events coreEvents = {
        .version = PW_VERSION_CORE_EVENTS,
        .done = [](void* self, std::uint32_t id,
                   int seq) { static_cast<Stream*>(self)->onCoreDone(id, seq); },
        .error = [](void* self, std::uint32_t id, int, int res,
                    const char*) { static_cast<Stream*>(self)->onCoreError(id, res); },
    };
    pw_core_add_listener(core_, &coreHook_, &coreEvents, this);

    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (!registry_) throw posixError(errno, "Cannot read PipeWire's registry");
    static constexpr pw_registry_events registryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global =
            [](void* self, std::uint32_t id, std::uint32_t, const char*, std::uint32_t,
               const spa_dict*) {
              auto* stream = static_cast<Stream*>(self);
              if (id == stream->nodeId_) stream->nodeSeen_ = true;
            },
        .global_remove =
            [](void* self, std::uint32_t id) {
              auto* stream = static_cast<Stream*>(self);
              if (id == stream->nodeId_) stream->end();
            },
    };
    pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
    // Once the daemon has told every object, the node must have been among them.
    registrySync_ = pw_core_sync(core_, PW_ID_CORE, 0);

    stream_ = pw_stream_new(core_, "Tolvin screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) throw posixError(errno, "Cannot create a PipeWire stream");
    static constexpr pw_stream_events streamEvents = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed =
            [](void* self, pw_stream_state, pw_stream_state state, const char*) {
              if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
                static_cast<Stream*>(self)->end();
              }
            },
        .param_changed =
            [](void* self, std::uint32_t id, const spa_pod* param) {
              if (id == SPA_PARAM_Format) static_cast<Stream*>(self)->onFormat(param);
            },
        .add_buffer = [](void* self,
                         pw_buffer* buffer) { static_cast<Stream*>(self)->onAddBuffer(buffer); },
        .remove_buffer =
            [](void* self, pw_buffer* buffer) {
              static_cast<Stream*>(self)->onRemoveBuffer(buffer);
            },
        .process = [](void* self) { static_cast<Stream*>(self)->onProcess(); },
    };
    pw_stream_add_listener(stream_, &streamHook_, &streamEvents, this);

    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), space.size());
    const spa_pod* params[] = {formatsOffered(builder)};
    if (pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, nodeId_,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_RT_PROCESS),
            params, 1) < 0) {
      throw Error(kPipeWireDomain, 0, "Cannot connect to the screen's PipeWire stream");
    }
  }

  static const spa_pod* formatsOffered(spa_pod_builder& b) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, kLayouts.front().first);  // the default
    for (const auto& layout : kLayouts) spa_pod_builder_id(&b, layout.first);
    spa_pod_builder_pop(&b, &choice);
    const spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    const spa_fraction rate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
    spa_pod_builder_add(
        &b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
  }

  void onFormat(const spa_pod* param) {
    if (param == nullptr) return;  // the format is being cleared
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0 || !orderOf(info.format)) {
      pw_stream_set_error(stream_, -EINVAL, "unsupported video format");
      return;
    }
    {
      const std::lock_guard lock(buffersMutex_);
      order_ = *orderOf(info.format);
      width_ = static_cast<int>(info.size.width);
      height_ = static_cast<int>(info.size.height);
    }
    {
      const std::lock_guard lock(shared_.mutex);
      shared_.picture = Rect{0, 0, double(width_), double(height_)};
    }

    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), space.size());
    // Shared memory; graphics memory too, in case a desktop offers nothing else (it is read
    // when it can be mapped).
    const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf);
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 1, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1),
                                     cursorMetaSize(kLargestCursor)))),
    };
    pw_stream_update_params(stream_, params, 4);
  }

  void onAddBuffer(pw_buffer* buffer) {
    const std::lock_guard lock(buffersMutex_);
    ++buffers_;
    // Mapped now, read later: a mapping takes no memory until it is read.
    if (auto mapping = Mapping::of(buffer->buffer->datas[0])) mappings_.emplace(buffer, mapping);
  }

  void onRemoveBuffer(pw_buffer* buffer) {
    const std::lock_guard lock(buffersMutex_);
    --buffers_;
    if (held_ && held_->buffer == buffer) {
      // The newest frame outlives its buffer (the stream ended, or changed its format) as a
      // copy, as when the stream cannot hold frames back.
      held_->mapping->beginRead();
      copyAsBgrx(held_->view, held_->picture, copied_);
      held_->mapping->endRead();
      copiedFresh_ = true;
      held_.reset();
    }
    // A frame being read stays mapped until it is given back.
    if (reading_ && reading_->buffer == buffer) reading_->buffer = nullptr;
    mappings_.erase(buffer);
  }

 public:
  // Hands out the newest frame (false when there is none): read where it lies when it is in
  // B, G, R, X order, else converted into `out`. Until giveBack, the buffer stays here.
  bool take(Pixels& out) {
    std::optional<HeldFrame> frame;
    {
      const std::lock_guard lock(buffersMutex_);
      if (!held_) {
        if (copiedFresh_) {
          out.view = nullptr;
          std::swap(copied_, out);
          copiedFresh_ = false;
        }
        return out.width > 0 && out.height > 0;
      }
      reading_ = held_;  // from now on kept from the desktop
      frame = held_;
    }
    // Read outside the lock, which PipeWire's cycle takes: a sync may wait for the GPU.
    frame->mapping->beginRead();
    if (frame->view.order == PixelOrder::kBGRx || frame->view.order == PixelOrder::kBGRA) {
      out.data = {};
      out.view = frame->view.data +
                 static_cast<std::size_t>(frame->picture.y) * frame->view.stride +
                 static_cast<std::size_t>(frame->picture.x) * 4;
      out.width = frame->picture.width;
      out.height = frame->picture.height;
      out.stride = frame->view.stride;
    } else {
      out.view = nullptr;
      copyAsBgrx(frame->view, frame->picture, out);
      giveBack(out);
    }
    return true;
  }

  // Ends the reading of the frame take handed out, if it was read where it lies.
  void giveBack(Pixels& out) {
    std::shared_ptr<const Mapping> mapping;
    {
      const std::lock_guard lock(buffersMutex_);
      if (!reading_) return;
      mapping = reading_->mapping;
    }
    mapping->endRead();  // before the desktop may write the buffer again
    {
      const std::lock_guard lock(buffersMutex_);
      const bool stillNewest = held_ && held_->buffer == reading_->buffer;
      if (!stillNewest && reading_->buffer != nullptr) {
        pw_stream_queue_buffer(stream_, reading_->buffer);
      }
      reading_.reset();
    }
    if (out.view != nullptr) out = Pixels{};
  }

 private:
  // On PipeWire's data thread, within the cycle that brought the buffers: a buffer given back
  // here goes back to the desktop in this cycle, not the next (one that comes later, when the
  // desktop may have no other left to send a frame in).
  void onProcess() {
    const std::lock_guard lock(buffersMutex_);
    // Only the newest buffer's picture is wanted; the cursor may move in any of them.
    pw_buffer* newest = nullptr;
    FrameRegion newestCrop;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
      const bool picture = hasPicture(buffer->buffer);
      readCrop(buffer->buffer, picture);
      readCursor(buffer->buffer);
      if (picture) {
        if (newest != nullptr) pw_stream_queue_buffer(stream_, newest);
        newest = buffer;
        newestCrop = crop_;
      } else {
        pw_stream_queue_buffer(stream_, buffer);
      }
    }
    if (newest != nullptr) keep(newest, newestCrop);
  }

  static bool hasPicture(spa_buffer* buffer) {
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
    if (buffer->n_datas < 1) return false;
    const spa_chunk* chunk = buffer->datas[0].chunk;
    return chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
  }

  void readCursor(spa_buffer* buffer) {
    const auto* cursor = static_cast<const spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor == nullptr) return;
    if (!spa_meta_cursor_is_valid(cursor)) {
      // No pointer on this stream (mutter says so of one hidden or on another monitor).
      const std::lock_guard lock(shared_.mutex);
      shared_.cursorElsewhere = true;
      return;
    }
    // The position is the pointer's (the hotspot's) in the whole frame.
    const Point at{double(cursor->position.x - crop_.x), double(cursor->position.y - crop_.y)};
    {
      const std::lock_guard lock(shared_.mutex);
      shared_.cursor = at;
      shared_.cursorAt = std::chrono::steady_clock::now();
      shared_.cursorElsewhere = false;
    }
    shared_.changed.notify_all();
  }

  // The part of the frame that shows the picture: the crop a buffer names, else all of it; a
  // buffer with only the pointer that names none leaves the picture's crop as it was.
  void readCrop(spa_buffer* buffer, bool picture) {
    const auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (crop != nullptr && spa_meta_region_is_valid(crop)) {
      crop_ = clampRegion(
          {crop->region.position.x, crop->region.position.y,
           static_cast<int>(crop->region.size.width), static_cast<int>(crop->region.size.height)},
          width_, height_);
    } else if (picture) {
      crop_ = FrameRegion{0, 0, width_, height_};
    }
  }

  // Keeps the newest frame: held back in its buffer when the stream has buffers enough, else
  // copied out. The frame held before goes back to the desktop unless it is being read.
  void keep(pw_buffer* buffer, FrameRegion crop) {
    spa_buffer* b = buffer->buffer;
    const spa_data& data = b->datas[0];
    const auto mapped = mappings_.find(buffer);
    const std::shared_ptr<const Mapping> mapping =
        mapped == mappings_.end() ? nullptr : mapped->second;
    const std::uint8_t* memory = mapping ? mapping->bytes() + data.mapoffset
                                 : data.type == SPA_DATA_MemPtr
                                     ? static_cast<const std::uint8_t*>(data.data)
                                     : nullptr;
    if (memory == nullptr) {
      if (data.type == SPA_DATA_DmaBuf) {
        const std::lock_guard lock(shared_.mutex);
        shared_.unreadable = kUnreadableGpuBuffers;
        shared_.changed.notify_all();
      }
      pw_stream_queue_buffer(stream_, buffer);
      return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * bytesPerPixel(order_);
    const std::size_t stride = data.chunk->stride > 0 ? data.chunk->stride : rowBytes;
    const std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    // A frame that would reach past its buffer is not read.
    if (width_ <= 0 || height_ <= 0 || stride < rowBytes ||
        offset + stride * static_cast<std::size_t>(height_ - 1) + rowBytes > data.maxsize) {
      pw_stream_queue_buffer(stream_, buffer);
      return;
    }
    const FrameView view{memory + offset, stride, width_, height_, order_};

    if (mapping && buffers_ >= kBuffersToHoldOne) {
      copied_ = Pixels{};
      copiedFresh_ = false;
      const std::optional<HeldFrame> before =
          std::exchange(held_, HeldFrame{buffer, mapping, view, crop});
      if (before && !(reading_ && reading_->buffer == before->buffer)) {
        pw_stream_queue_buffer(stream_, before->buffer);
      }
    } else {
      if (mapping) mapping->beginRead();
      copyAsBgrx(view, crop, copied_);
      if (mapping) mapping->endRead();
      copiedFresh_ = true;
      pw_stream_queue_buffer(stream_, buffer);
    }
    {
      const std::lock_guard lock(shared_.mutex);
      shared_.newestAt = std::chrono::steady_clock::now();
      shared_.picture = Rect{0, 0, double(crop.width), double(crop.height)};
      shared_.unreadable.clear();  // the stream changed to memory that can be read
    }
    shared_.changed.notify_all();
  }

  void onCoreDone(std::uint32_t id, int seq) {
    if (id == PW_ID_CORE && seq == registrySync_ && !nodeSeen_) end();
  }

  void onCoreError(std::uint32_t id, int res) {
    // The connection broke or the daemon went away; other objects' errors reach the stream.
    if (id == PW_ID_CORE && (res == -EPIPE || res == -ECONNRESET || res == -ENOENT)) end();
  }

  void end() {
    {
      const std::lock_guard lock(shared_.mutex);
      shared_.ended = true;
    }
    shared_.changed.notify_all();
  }

  Shared& shared_;
  const std::uint32_t nodeId_;
  std::unique_ptr<pw_thread_loop, decltype(&destroyThreadLoop)> loop_{nullptr, destroyThreadLoop};
  std::unique_ptr<pw_context, decltype(&destroyContext)> context_{nullptr, destroyContext};
  // Owned by the context; destroyed (under the loop's lock) before it.
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreHook_{}, registryHook_{}, streamHook_{};
  int registrySync_ = -1;
  bool nodeSeen_ = false;
  // The stream's buffers and what they hold, the format and the last crop: PipeWire's loop
  // thread, its data thread and the reader share them.
  std::mutex buffersMutex_;
  PixelOrder order_ = PixelOrder::kBGRx;
  int width_ = 0, height_ = 0;
  FrameRegion crop_;
  std::map<pw_buffer*, std::shared_ptr<const Mapping>> mappings_;
  int buffers_ = 0;
  // The newest frame, when held back in its buffer; the frame handed out to be read.
  std::optional<HeldFrame> held_, reading_;
  // The newest frame, when copied out (a stream with too few buffers to hold one).
  Pixels copied_;
  bool copiedFresh_ = false;
};

PipeWireCapture::PipeWireCapture() = default;

PipeWireCapture::~PipeWireCapture() = default;

std::unique_ptr<PipeWireCapture> PipeWireCapture::fromRemote(Fd remote, std::uint32_t nodeId) {
  std::unique_ptr<PipeWireCapture> capture(new PipeWireCapture());
  capture->connect(std::move(remote), nodeId);
  return capture;
}

std::unique_ptr<PipeWireCapture> PipeWireCapture::fromDaemon(std::uint32_t nodeId) {
  std::unique_ptr<PipeWireCapture> capture(new PipeWireCapture());
  capture->connect(std::nullopt, nodeId);
  return capture;
}

void PipeWireCapture::connect(std::optional<Fd> remote, std::uint32_t nodeId) {
  stream_ = std::make_unique<Stream>(shared_, nodeId);
  stream_->connect(std::move(remote));
}

std::optional<Rect> PipeWireCapture::logicalFrame() {
  const std::lock_guard lock(shared_.mutex);
  return shared_.picture;
}

const Pixels* PipeWireCapture::frameAfter(std::chrono::steady_clock::time_point after,
                                          std::chrono::milliseconds limit) {
  // The frame handed out before goes back first, so that at most one is held while waiting.
  stream_->giveBack(handed_);
  std::string unreadable;
  {
    std::unique_lock lock(shared_.mutex);
    shared_.changed.wait_for(lock, limit, [&] {
      return shared_.ended || !shared_.unreadable.empty() ||
             (shared_.newestAt && *shared_.newestAt >= after);
    });
    unreadable = shared_.unreadable;
  }
  if (stream_->take(handed_)) return &handed_;
  if (!unreadable.empty()) throw Error(kPipeWireDomain, 0, unreadable);
  return nullptr;
}

void PipeWireCapture::release() {
  stream_->giveBack(handed_);
}

std::optional<Point> PipeWireCapture::cursor() {
  const std::lock_guard lock(shared_.mutex);
  return shared_.cursor;
}

std::optional<Point> PipeWireCapture::cursorAfter(std::chrono::steady_clock::time_point since,
                                                  std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_.mutex);
  const auto told = [&] { return shared_.cursor && shared_.cursorAt >= since; };
  shared_.changed.wait_for(lock, limit, [&] { return shared_.ended || told(); });
  return told() ? shared_.cursor : std::nullopt;
}

bool PipeWireCapture::cursorElsewhere() {
  const std::lock_guard lock(shared_.mutex);
  return shared_.cursorElsewhere;
}

bool PipeWireCapture::ended() const {
  const std::lock_guard lock(shared_.mutex);
  return shared_.ended;
}

}  // namespace tolvin
