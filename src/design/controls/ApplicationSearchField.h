#pragma once

#include <QColor>
#include <QWidget>

class QLineEdit;
class QPainter;

namespace tessaly {

// The field that filters application lists: a magnifying glass before a plain text field on an
// inset fill, whose border turns to the accent colour while the field has focus. Each edit by
// the user counts as an `edit` of `sharedBodyTextField1`; the text itself is never recorded.
class ApplicationSearchField : public QWidget {
    Q_OBJECT
public:
    explicit ApplicationSearchField(QWidget* parent = nullptr);

    QString text() const;
    // Sets the text without counting it as the user's edit.
    void setText(const QString& text);
    bool isFocused() const { return focused_; }
    QLineEdit* lineEdit() const { return edit_; }

    QSize sizeHint() const override;

    struct Border {
        QColor color;
        qreal width;
    };
    static Border border(bool focused, const QWidget* widget);

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintPlaceholder(QPainter& painter) const;

    QLineEdit* edit_;
    bool focused_ = false;
};

}  // namespace tessaly
