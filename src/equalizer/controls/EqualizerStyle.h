#pragma once

class QWidget;

namespace tessaly {

// Small pieces the editor's widgets share.
namespace EqualizerStyle {

// The hairline between the editor's rows, at 0.35 of its usual strength.
QWidget* fadedDivider(QWidget* parent);

}  // namespace EqualizerStyle
}  // namespace tessaly
