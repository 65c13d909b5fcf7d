#pragma once

#include "model/applications/BrowserKind.h"
#include "browser/core/BrowserTabEntry.h"

#include <QPainterPath>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What a browser's tab rows show, derived from the listed entries. Plain functions, main thread.
namespace BrowserTabVolumeValues {

// One tab row as shown.
struct Row {
    std::string title;              // the page's title on one line (see shownTitle)
    bool effectivelyMuted = false;  // muted, or at volume 0
    bool audible = false;           // not muted and above 0: the row gets an elbow line
    double sliderValue = 0;         // 0 while muted, else the volume
    int percent = 0;                // volume × 100, halves away from zero; 0 while muted
    std::string percentText;        // "13%"
    bool secondaryTitle = false;    // the title in the secondary colour
    std::optional<std::string> symbol;  // "speaker.slash.fill" in the gutter while effectively muted
    std::string titleButtonLabel;   // "<browser> · <title> · 静音" (or "取消静音" while effectively muted)
    std::string sliderLabel;        // "<browser> · <title> · 应用音量"
    std::string helpText;           // "<browser> · <title>": the name help of a cut title
    friend bool operator==(const Row&, const Row&) = default;
};

Row row(const BrowserTabEntry& entry);
// A page's title as the panel shows it: line breaks and other control characters, which a page
// may put in its title, become spaces, so that it stays one line.
std::string shownTitle(const std::string& title);
int percent(const BrowserAudioTab& tab);

// The entries of `browser`, in the controller's order (sessions of one browser together, as listed).
std::vector<BrowserTabEntry> entries(const std::vector<BrowserTabEntry>& all, BrowserKind browser);

// The elbow lines left of the rows, in the coordinates of the rows' stack (origin at its top
// leading corner, y down): for each audible row i at y = h/2 + (h + s)·i, a line from (−13, y − 17)
// down to (−13, y − 7), a quadratic turn to (−6, y) about (−13, y), and a line to (−4, y).
QPainterPath elbows(const std::vector<BrowserTabEntry>& entries, double rowHeight, double rowSpacing);
// One physical pixel: 1 / max(scale, 1) points.
double elbowWidth(double displayScale);
// Stronger under the desktop's increased contrast.
double elbowOpacity(bool increasedContrast);

}  // namespace BrowserTabVolumeValues

}  // namespace tessaly
