#pragma once

#include <QImage>

#include <optional>
#include <string_view>
#include <vector>

namespace tessaly {

// Tells an artwork that is really the player's application icon from a cover, by comparing
// small renderings of both.
namespace MediaArtworkComparison {

// 32 x 32 pixels, red, green, blue and premultiplied alpha bytes in that order, on opaque white:
// the image drawn over 64 x 64, cut to the pixels with alpha above 32 when `crop` is set. None
// for a null image or one with no pixel above that alpha.
std::optional<std::vector<unsigned char>> pixels(const QImage& image, bool crop);

// Whether `artwork` looks like `icon`, first compared whole, then cropped to what is drawn.
bool isApplicationIcon(const QImage& artwork, const std::optional<QImage>& icon);

}  // namespace MediaArtworkComparison

// The artwork image of a session's base64 text: at most 180224 bytes of standard base64 (no line
// breaks or other characters), at most 131072 decoded bytes, an image no wider or higher than 4096
// pixels by its header, which the image readers decode. Anything else gives none.
std::optional<QImage> decodeMediaArtwork(std::string_view base64Text);

}  // namespace tessaly
