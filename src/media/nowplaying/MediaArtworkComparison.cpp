/*
 * Recognises artwork that is just the player's icon, and decodes artwork text into an image within
 * fixed limits. For the comparison both images go through the same reduction in pixels(), so their
 * original sizes do not matter and the bytes can be compared pairwise. Decoding runs its checks
 * from cheap to costly: text length, alphabet, decoded length, size in the header, and then the
 * image itself.
 */
#include "media/nowplaying/MediaArtworkComparison.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstdlib>

namespace tessaly {
namespace MediaArtworkComparison {

std::optional<std::vector<unsigned char>> pixels(const QImage& image, bool crop) {
    if (image.isNull()) return std::nullopt;
    constexpr int canvasSide = 64;
    QImage canvas(canvasSide, canvasSide, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas rows are read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, canvasSide, canvasSide), image);
    }
    // The bounds start inside out, so the first pixel found sets all four; right stays -1 when
    // none is found.
    int left = canvasSide, top = canvasSide, right = -1, bottom = -1;
    for (int y = 0; y < canvasSide; ++y) {
        const uchar* row = canvas.constScanLine(y);
        for (int x = 0; x < canvasSide; ++x) {
            if (row[x * 4 + 3] > 32) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return std::nullopt;
    // A QRect built from two corners includes both, so the last column and row found need no + 1.
    const QRect area = crop ? QRect(QPoint(left, top), QPoint(right, bottom)) : canvas.rect();
    const QImage cut = canvas.copy(area);

    constexpr int side = 32;
    QImage result(side, side, QImage::Format_RGBA8888_Premultiplied);
    // On opaque white, transparent parts of both images compare as white and alpha ends up the
    // same everywhere. The alpha channel therefore adds nothing to a difference: black against
    // white gives 3 / 4 = 0.75.
    result.fill(Qt::white);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, side, side), cut);
    }
    std::vector<unsigned char> bytes(side * side * 4);
    for (int y = 0; y < side; ++y) {
        std::copy_n(result.constScanLine(y), side * 4, bytes.begin() + static_cast<std::ptrdiff_t>(y) * side * 4);
    }
    return bytes;
}

bool isApplicationIcon(const QImage& artwork, const std::optional<QImage>& icon) {
    if (!icon) return false;
    bool answer = false;
    // A match of the whole images ends the loop at once. The cropped round can still match the
    // same drawing set in different transparent margins.
    for (const bool crop : {false, true}) {
        const auto a = pixels(artwork, crop);
        const auto b = pixels(*icon, crop);
        if (!a || !b) {
            answer = false;
            continue;
        }
        double sum = 0;
        int differing = 0;
        for (std::size_t pixel = 0; pixel < 1024; ++pixel) {
            double total = 0;
            for (std::size_t channel = 0; channel < 4; ++channel) {
                const auto at = pixel * 4 + channel;
                total += std::abs(static_cast<int>((*a)[at]) - static_cast<int>((*b)[at])) / 255.0;
            }
            const double difference = total / 4;
            sum += difference;
            if (difference > 0.15) ++differing;
        }
        // Both tests must pass: a low mean, and at most 102 of the 1024 pixels off by more than
        // 0.15. If 110 pixels differ by 0.2 and the rest are equal, the mean is about 0.021 and
        // passes, but 110 / 1024 = 0.107 fails.
        if (sum / 1024 >= 0.045) {
            answer = false;
            continue;
        }
        answer = differing / 1024.0 < 0.1;
        if (answer) return true;
    }
    return answer;
}

}  // namespace MediaArtworkComparison

namespace {

// Up to two "=" are taken off the end; one anywhere else fails the alphabet test.
bool isStandardBase64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<QImage> decodeMediaArtwork(std::string_view base64Text) {
    // The text limit alone does not bound the data: 180224 characters can decode to 135168 bytes,
    // hence the separate data limit.
    constexpr std::size_t textLimit = 180224;
    constexpr qsizetype dataLimit = 131072;
    constexpr int sideLimit = 4096;
    if (base64Text.empty() || base64Text.size() > textLimit || !isStandardBase64(base64Text)) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(base64Text.data(), static_cast<qsizetype>(base64Text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > dataLimit || decoded.decoded.isEmpty()) return std::nullopt;
    QByteArray data = decoded.decoded;
    // The buffer reads from `data` in place, so `data` has to live as long as the reader.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A small file can declare a huge image; its size is read from the header before decoding.
    const QSize declared = reader.size();
    if (declared.isValid() && (declared.width() > sideLimit || declared.height() > sideLimit)) return std::nullopt;
    // The limit is in megabytes: 4096 × 4096 × 4 bytes make 64.
    reader.setAllocationLimit(sideLimit * sideLimit * 4 / (1024 * 1024));
    QImage image = reader.read();
    // The size is tested again because a reader may be unable to tell it before decoding.
    if (image.isNull() || image.width() > sideLimit || image.height() > sideLimit) return std::nullopt;
    return image;
}

}  // namespace tessaly
