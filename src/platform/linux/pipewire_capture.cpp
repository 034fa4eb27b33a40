#include "platform/linux/pipewire_capture.h"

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

// Room for the cursor's metadata with a bitmap of up to 256 x 256 pixels (the bitmap is not
// used, but a desktop may send one).
constexpr int cursorMetaSize(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

void destroyThreadLoop(pw_thread_loop* loop) {
  pw_thread_loop_destroy(loop);
}
void destroyContext(pw_context* context) {
  pw_context_destroy(context);
}

// One buffer's memory, mapped for reading while the buffer is in use.
class Mapping {
 public:
  Mapping(void* base, std::size_t length) : base_(base), length_(length) {}
  Mapping(Mapping&& o) noexcept
      : base_(std::exchange(o.base_, MAP_FAILED)), length_(std::exchange(o.length_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (base_ != MAP_FAILED) ::munmap(base_, length_);
  }
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(base_); }

 private:
  void* base_;
  std::size_t length_;
};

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
              static_cast<Stream*>(self)->mappings_.erase(buffer);
            },
        .process = [](void* self) { static_cast<Stream*>(self)->onProcess(); },
    };
    pw_stream_add_listener(stream_, &streamHook_, &streamEvents, this);

    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), space.size());
    const spa_pod* params[] = {formatsOffered(builder)};
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, nodeId_,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT), params,
                          1) < 0) {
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
    order_ = *orderOf(info.format);
    width_ = static_cast<int>(info.size.width);
    height_ = static_cast<int>(info.size.height);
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
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(256)))),
    };
    pw_stream_update_params(stream_, params, 4);
  }

  void onAddBuffer(pw_buffer* buffer) {
    spa_data& data = buffer->buffer->datas[0];
    if (data.type != SPA_DATA_MemFd && data.type != SPA_DATA_DmaBuf) return;
    const std::size_t length = data.mapoffset + data.maxsize;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(data.fd), 0);
    if (base == MAP_FAILED) return;  // read as unreadable when it brings a frame
    mappings_.emplace(buffer, Mapping(base, length));
  }

  // The memory of a buffer's frame, or null when it cannot be read.
  const std::uint8_t* memoryOf(pw_buffer* buffer) const {
    const spa_data& data = buffer->buffer->datas[0];
    if (data.type == SPA_DATA_MemPtr) return static_cast<const std::uint8_t*>(data.data);
    const auto found = mappings_.find(buffer);
    return found == mappings_.end() ? nullptr : found->second.bytes() + data.mapoffset;
  }

  void onProcess() {
    // Only the newest buffer's picture is wanted; the cursor may move in any of them.
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
      readCrop(buffer->buffer);
      readCursor(buffer->buffer);
      if (hasPicture(buffer->buffer)) {
        if (newest != nullptr) pw_stream_queue_buffer(stream_, newest);
        newest = buffer;
      } else {
        pw_stream_queue_buffer(stream_, buffer);
      }
    }
    if (newest == nullptr) return;
    takeFrame(newest);
    pw_stream_queue_buffer(stream_, newest);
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
    if (cursor == nullptr || !spa_meta_cursor_is_valid(cursor)) return;
    // The position is the pointer's (the hotspot's) in the whole frame.
    const Point at{double(cursor->position.x - crop_.x), double(cursor->position.y - crop_.y)};
    const std::lock_guard lock(shared_.mutex);
    shared_.cursor = at;
  }

  // The part of the frame that shows the picture: the crop a buffer names, else all of it.
  void readCrop(spa_buffer* buffer) {
    const auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    crop_ = crop != nullptr && spa_meta_region_is_valid(crop)
                ? clampRegion({crop->region.position.x, crop->region.position.y,
                               static_cast<int>(crop->region.size.width),
                               static_cast<int>(crop->region.size.height)},
                              width_, height_)
                : FrameRegion{0, 0, width_, height_};
  }

  void takeFrame(pw_buffer* buffer) {
    spa_buffer* b = buffer->buffer;
    readCrop(b);
    const spa_data& data = b->datas[0];
    const std::uint8_t* memory = memoryOf(buffer);
    if (memory == nullptr) {
      if (data.type == SPA_DATA_DmaBuf) {
        const std::lock_guard lock(shared_.mutex);
        shared_.unreadable = kUnreadableGpuBuffers;
        shared_.changed.notify_all();
      }
      return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * bytesPerPixel(order_);
    const std::size_t stride = data.chunk->stride > 0 ? data.chunk->stride : rowBytes;
    const std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    // A frame that would reach past its buffer is not read.
    if (width_ <= 0 || height_ <= 0 || stride < rowBytes ||
        offset + stride * static_cast<std::size_t>(height_ - 1) + rowBytes > data.maxsize) {
      return;
    }
    const FrameView view{memory + offset, stride, width_, height_, order_};

    const bool gpu = data.type == SPA_DATA_DmaBuf;
    if (gpu) syncGpuBuffer(data.fd, DMA_BUF_SYNC_START);
    {
      const std::lock_guard lock(shared_.mutex);
      copyAsBgrx(view, crop_, shared_.newest);
      shared_.fresh = true;
      shared_.newestAt = std::chrono::steady_clock::now();
      shared_.picture = Rect{0, 0, double(crop_.width), double(crop_.height)};
    }
    if (gpu) syncGpuBuffer(data.fd, DMA_BUF_SYNC_END);
    shared_.changed.notify_all();
  }

  static void syncGpuBuffer(std::int64_t fd, std::uint64_t phase) {
    dma_buf_sync sync{.flags = phase | DMA_BUF_SYNC_READ};
    ::ioctl(static_cast<int>(fd), DMA_BUF_IOCTL_SYNC, &sync);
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
  // The negotiated format and the last crop (the loop's thread only).
  PixelOrder order_ = PixelOrder::kBGRx;
  int width_ = 0, height_ = 0;
  FrameRegion crop_;
  std::map<pw_buffer*, Mapping> mappings_;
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
  std::unique_lock lock(shared_.mutex);
  shared_.changed.wait_for(lock, limit, [&] {
    return shared_.ended || !shared_.unreadable.empty() ||
           (shared_.fresh && shared_.newestAt >= after) || (handedAt_ && *handedAt_ >= after);
  });
  if (shared_.fresh) {
    // The frame handed out before goes back to be written over: two frames' memory in all.
    std::swap(shared_.newest, handed_);
    handedAt_ = shared_.newestAt;
    shared_.fresh = false;
  }
  if (!handedAt_ && !shared_.unreadable.empty()) {
    throw Error(kPipeWireDomain, 0, shared_.unreadable);
  }
  return handedAt_ ? &handed_ : nullptr;
}

std::optional<Point> PipeWireCapture::cursor() {
  const std::lock_guard lock(shared_.mutex);
  return shared_.cursor;
}

bool PipeWireCapture::ended() const {
  const std::lock_guard lock(shared_.mutex);
  return shared_.ended;
}

}  // namespace tolvin
