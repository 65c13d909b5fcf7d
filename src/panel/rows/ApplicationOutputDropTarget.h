#pragma once

#include "panel/rows/ApplicationDropTargets.h"

#include <QMargins>
#include <QWidget>

#include <string>

namespace tessaly {

class ApplicationOutputDragSession;

// The drop decoration of an output entry (an output's card in the quick panel): laid over the
// entry, it draws the entry's highlight (a rounded rectangle of radius 18 in the slider accent,
// filled at 8 % and stroked at 85 %) while the drag session names the entry, and only while an
// acceptable application row is being dragged does it take the pointer, handing drag and drop to
// the entry's delegate; otherwise clicks reach the entry as usual. `inset` keeps the decoration
// off the entry's shadow margins. Main thread only.
class ApplicationOutputDropTarget final : public QWidget {
    Q_OBJECT
public:
    ApplicationOutputDropTarget(ApplicationOutputDragSession& session, std::string target,
                                ApplicationOutputDropDelegate::CanAccept canAccept,
                                ApplicationOutputDropDelegate::Move move, QWidget* entry, QMargins inset = {});

    bool isHighlighted() const { return delegate_.isHighlighted(); }
    // An acceptable drag is in progress: the decoration takes drops.
    bool offersDropZone() const { return acceptDrops(); }
    ApplicationOutputDropDelegate& delegate() { return delegate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void follow();
    void cover();

    ApplicationOutputDropDelegate delegate_;
    QMargins inset_;
};

}  // namespace tessaly
