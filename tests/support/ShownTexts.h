#pragma once

// What a view shows a person, read from its widgets: every text, the texts that need more room
// than their label or button has (measured with the fonts present on this machine, never against
// fixed widths), and the texts left in Chinese in a language that is not Chinese. Header only, for
// the suites that draw views.

#include "foundation/l10n/L10n.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// The language a test program shows its texts in: $TESSALY_TEST_LANGUAGE, else the source texts.
inline std::string testLanguage() {
    const char* language = std::getenv("TESSALY_TEST_LANGUAGE");
    return language && *language ? std::string(language) : std::string(L10n::sourceLanguage);
}

struct ShownText {
    const QObject* owner;
    QString text;
};

// Labels and faces that cut their text at the tail on purpose, with an ellipsis: the panel's
// one-line rows (names from outside the app: devices, applications, players, tabs) and the
// fixed-width faces of the settings' and equaliser's menus.
inline bool elidesOnPurpose(const QObject* object) {
    for (const char* name : {"tessaly::PanelElidedLabel", "tessaly::SettingsMenuLabel", "tessaly::MenuFaceButton"}) {
        if (qstrcmp(object->metaObject()->className(), name) == 0) return true;
    }
    return false;
}

// The visible texts of `root` and its descendants: labels, buttons, line-edit texts and
// placeholders, hover help, menu entries and window titles.
inline std::vector<ShownText> shownTexts(QWidget* root) {
    std::vector<ShownText> texts;
    auto add = [&](const QObject* owner, const QString& text) {
        if (!text.trimmed().isEmpty()) texts.push_back({owner, text});
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (widget != root && !widget->isVisibleTo(root)) continue;
        if (widget->isWindow()) add(widget, widget->windowTitle());
        add(widget, widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget)) add(label, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button, button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            add(edit, edit->text());
            add(edit, edit->placeholderText());
        }
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            for (QAction* action : menu->actions()) add(action, action->text());
        }
    }
    return texts;
}

inline std::string describe(const QObject* owner, const QString& text) {
    QString name = owner->objectName().isEmpty() ? QString() : " \"" + owner->objectName() + "\"";
    return std::string(owner->metaObject()->className()) + name.toStdString() + " \"" + text.toStdString() + "\"";
}

// Where the part of `widget` that shows `textArea` (in its own coordinates) runs out of a widget that
// holds it, up to `root`: the part beyond is clipped without a sign. A scroll area's viewport ends
// the walk: its content scrolls, so only a width beyond a viewport that never scrolls sideways is
// cut. A text wholly outside a holder (a page slid away) is not cut either.
inline std::optional<std::string> runsOutOf(QWidget* widget, QRect textArea, QWidget* root) {
    constexpr int slack = 1;
    for (QWidget* child = widget; child != root && child->parentWidget(); child = child->parentWidget()) {
        QWidget* holder = child->parentWidget();
        textArea.translate(child->pos());
        const QRect room = holder->rect();
        if (!textArea.intersects(room)) return std::nullopt;
        auto* scroll = qobject_cast<QAbstractScrollArea*>(holder->parentWidget());
        const bool viewport = scroll && scroll->viewport() == holder;
        const bool outside = textArea.left() < room.left() - slack || textArea.left() + textArea.width() > room.width() + slack;
        const bool below = textArea.top() < room.top() - slack || textArea.top() + textArea.height() > room.height() + slack;
        if (viewport ? outside && scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff : outside || below) {
            return std::string(holder->metaObject()->className()) +
                   (holder->objectName().isEmpty() ? std::string() : " \"" + holder->objectName().toStdString() + "\"") +
                   " of " + std::to_string(room.width()) + "x" + std::to_string(room.height()) + " at " +
                   std::to_string(textArea.left()) + "," + std::to_string(textArea.top()) + " size " +
                   std::to_string(textArea.width()) + "x" + std::to_string(textArea.height());
        }
        if (viewport) return std::nullopt;
    }
    return std::nullopt;
}

// The part of a one-line label its text takes, placed by the label's alignment.
inline QRect labelTextArea(const QLabel* label, int textWidth) {
    const QRect contents = label->contentsRect();
    if (label->wordWrap() || textWidth >= contents.width()) return contents;
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), QSize(textWidth, contents.height()), contents);
}

// Labels and buttons whose text does not fit the room they were given, one line each: a one-line
// text wider than the label, a wrapping text taller than the label or with a word wider than it, a
// button narrower than its text, and a text that runs out of a widget holding it. Labels that
// elide names on purpose are left out.
inline std::vector<std::string> cutTexts(QWidget* root) {
    std::vector<std::string> cut;
    constexpr int slack = 1;  // rounding between the layout's integers and the text's advances
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (widget != root && !widget->isVisibleTo(root)) continue;
        if (widget->width() <= 0) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = label->text();
            if (text.trimmed().isEmpty() || elidesOnPurpose(label) || Qt::mightBeRichText(text)) continue;
            const QFontMetrics metrics(label->font());
            const int indent = label->indent() > 0 ? label->indent() : 0;
            const int room = label->contentsRect().width() - 2 * label->margin() - indent;
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height() + slack) {
                    cut.push_back(describe(label, text) + " needs " + std::to_string(needed) + " high, has " +
                                  std::to_string(label->height()));
                }
                for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
                    // Chinese and Japanese wrap between any two characters: only spaced words count.
                    if (word.size() > 1 && metrics.horizontalAdvance(word) > room + slack &&
                        !word.contains(QRegularExpression("[\\x{3000}-\\x{9FFF}\\x{AC00}-\\x{D7AF}]"))) {
                        cut.push_back(describe(label, text) + ": the word \"" + word.toStdString() + "\" needs " +
                                      std::to_string(metrics.horizontalAdvance(word)) + " wide, has " +
                                      std::to_string(room));
                    }
                }
            }
            int widest = 0;
            for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
            if (!label->wordWrap() && widest > room + slack) {
                cut.push_back(describe(label, text) + " needs " + std::to_string(widest) + " wide, has " +
                              std::to_string(room));
            }
            if (auto holder = runsOutOf(label, labelTextArea(label, widest + 2 * label->margin() + indent), root))
                cut.push_back(describe(label, text) + " runs out of " + *holder);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = button->text();
            if (text.trimmed().isEmpty() || elidesOnPurpose(button)) continue;
            const int needed = std::max(button->sizeHint().width(), QFontMetrics(button->font()).horizontalAdvance(text));
            if (needed > button->width() + slack) {
                cut.push_back(describe(button, text) + " needs " + std::to_string(needed) + " wide, has " +
                              std::to_string(button->width()));
            }
            if (auto holder = runsOutOf(button, button->rect(), root))
                cut.push_back(describe(button, text) + " runs out of " + *holder);
        }
    }
    return cut;
}

// Whether `code` is a CJK ideograph or a Chinese punctuation mark (the full-width forms and the
// ideographic punctuation block).
inline bool isChinese(char32_t code) {
    return (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
           (code >= 0x3000 && code <= 0x303F) || (code >= 0xFF00 && code <= 0xFFEF);
}

// Simplified characters that Japanese writes otherwise (設, 備, 応, 開, 関...): one of them in a
// Japanese view is a Chinese text left untranslated.
inline bool isSimplifiedOnly(char32_t code) {
    static const std::u32string simplified =
        U"设备应该这们为时开关击选择录动态调节输请确认启连获复删导试错误换览页签单栏头标还进发现级图软储载网络对话"
        U"帮统计诊权码语简专业务产读让说从闭隐无钮键盘执运处样间问题检测书长个么吗呢将扩须组锁拟传";
    return simplified.find(code) != std::u32string::npos;
}

// Names a test shows that are written in Chinese on purpose (a user's preset, a device): they
// stay as they are in every language.
inline QStringList& chineseNames() {
    static QStringList names;
    return names;
}

// The shown texts of `root` that are Chinese although `language` is not: in a language without
// ideographs any Chinese character, in Japanese a simplified character or the Chinese comma, and
// in any language a Chinese source text the tables translate but the view shows as written. The
// languages' own names are names, and stay as they are.
inline std::vector<std::string> untranslatedTexts(QWidget* root, const std::string& language) {
    std::vector<std::string> found;
    if (language.starts_with("zh")) return found;
    static const QStringList languageNames = {"简体中文", "繁體中文", "日本語"};
    const bool ideographs = language == "ja";
    for (const auto& [owner, shown] : shownTexts(root)) {
        if (languageNames.contains(shown)) continue;
        QString text = shown;
        for (const QString& name : chineseNames()) text.replace(name, QString());
        bool chinese = false;
        for (char32_t code : text.toStdU32String()) {
            if (ideographs ? (isSimplifiedOnly(code) || code == U'，') : isChinese(code)) chinese = true;
        }
        for (const QString& line : text.split('\n')) {
            const std::string written = line.trimmed().toStdString();
            if (!written.empty() && L10n::text(written) != written) chinese = true;
        }
        if (chinese) found.push_back(describe(owner, shown));
    }
    return found;
}

}  // namespace tessaly::test
