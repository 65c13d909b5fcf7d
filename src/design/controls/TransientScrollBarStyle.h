#pragma once

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace tessaly {

// The desktop's style with transient scroll bars: laid over the content rather than beside it,
// so the content keeps its width. One per scroll area, owned by it, so that it lives exactly as
// long as the bars that use it.
class TransientScrollBarStyle final : public QProxyStyle {
public:
    explicit TransientScrollBarStyle(QObject* owner)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {
        setParent(owner);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace tessaly
