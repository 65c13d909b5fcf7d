// Artwork as a now-playing adapter sends it: the base64 text of an image file that any player can
// point at. Both the input as text and the input's bytes in base64 are decoded; a decoded image
// must respect the size limit and survive the icon comparison.

#include "FuzzSupport.h"

#include "media/nowplaying/MediaArtworkComparison.h"

#include <QByteArray>

using namespace tessaly;

namespace {

void decode(std::string_view text) {
    const auto image = decodeMediaArtwork(text);
    if (!image) return;
    fuzz::expect(image->width() <= 4096 && image->height() <= 4096, "decoded artwork is at most 4096 pixels a side");
    const auto pixels = MediaArtworkComparison::pixels(*image, true);
    fuzz::expect(!pixels || pixels->size() == 4096, "a pixel vector holds 32 x 32 pixels");
    (void)MediaArtworkComparison::isApplicationIcon(*image, *image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    decode(fuzz::text(data, size));
    const QByteArray encoded = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64();
    decode(std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    return 0;
}
