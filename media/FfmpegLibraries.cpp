/*
 * Opens FFmpeg's shared libraries on the first lookup and finds function addresses in them.
 * resolve() takes the handles from libraries(), searches them in order and fills the caller's
 * slot, so later calls through that slot skip the lookup. A failed load or an unknown name ends
 * the program.
 */
#include "media/FfmpegCompat.h"

#if WL_FFMPEG_LOADED_ON_DEMAND

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
}

#include <QByteArray>
#include <QtGlobal>

#include <dlfcn.h>

#include <array>

namespace cv::media::ffloader {

namespace {

// The libraries of the major versions the layer was built against, each after the ones it
// needs; empty with the loader's reason when one is missing.
struct Libraries {
    std::array<void *, 3> handles{};
    QByteArray error;
};

const Libraries &libraries()
{
    // Initialised once even when threads arrive together; a failed load is kept too, not retried.
    // The handles stay open, so stored addresses remain valid.
    static const Libraries loaded = [] {
        Libraries made;
        const std::array<QByteArray, 3> names{
            "libavutil.so." + QByteArray::number(LIBAVUTIL_VERSION_MAJOR),
            "libavcodec.so." + QByteArray::number(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." + QByteArray::number(LIBAVFORMAT_VERSION_MAJOR)};
        for (size_t i = 0; i < names.size(); ++i) {
            made.handles[i] = ::dlopen(names[i].constData(), RTLD_NOW | RTLD_GLOBAL);
            if (!made.handles[i]) {
                const char *reason = ::dlerror();
                // resolve() reads an empty error as success, so the library's name stands in when
                // there is no reason.
                made.error = reason ? QByteArray(reason) : names[i];
                break;
            }
        }
        return made;
    }();
    return loaded;
}

} // namespace

void *resolve(const char *name, std::atomic<void *> *slot)
{
    const Libraries &loaded = libraries();
    if (loaded.error.isEmpty()) {
        for (void *handle : loaded.handles) {
            if (void *function = ::dlsym(handle, name)) {
                // Threads racing on one slot store the same address, so no lock is needed.
                slot->store(function, std::memory_order_release);
                return function;
            }
        }
    }
    qFatal("The FFmpeg libraries could not be loaded: %s",
           loaded.error.isEmpty() ? QByteArray(name).append(" is missing").constData() : loaded.error.constData());
}

} // namespace cv::media::ffloader

#endif
