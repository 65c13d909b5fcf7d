#pragma once

// What a screen reader finds in a window: its accessible tree walked from the window down, every
// control a person can operate with its name, role and description. A control without a name, or
// with markup in its name or description, is read out as nothing or as tags. Header only, for the
// suites that show windows.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRegularExpression>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tessaly::test {

struct AccessibleNode {
    QAccessibleInterface* node = nullptr;
    std::string path;  // roles and names from the window down, for failure messages
};

// Every node of `window`'s tree that is not invisible, depth first.
inline std::vector<AccessibleNode> accessibleNodes(QWidget& window) {
    std::vector<AccessibleNode> found;
    std::function<void(QAccessibleInterface*, const std::string&, int)> walk = [&](QAccessibleInterface* node,
                                                                                   const std::string& path, int depth) {
        if (!node || !node->isValid() || depth > 60 || node->state().invisible) return;
        const std::string here = path + " / " + std::to_string(int(node->role())) + " '" +
                                 node->text(QAccessible::Name).toStdString() + "'";
        found.push_back({node, here});
        for (int index = 0; index < node->childCount(); ++index) walk(node->child(index), here, depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(&window), "", 0);
    return found;
}

// Roles a person operates: buttons, toggles, sliders, pickers, tabs, fields, links.
inline bool isInteractive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::ComboBox:
        case QAccessible::PageTab:
        case QAccessible::EditableText:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::Link: return true;
        default: return false;
    }
}

inline bool hasMarkup(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z!][^>]*>"));
    return tag.match(text).hasMatch();
}

// One line per interactive control without a name, per text with markup, and per window a screen
// reader would take for an anonymous pane.
inline std::vector<std::string> accessibilityFaults(QWidget& window) {
    std::vector<std::string> faults;
    for (const auto& [node, path] : accessibleNodes(window)) {
        const QString name = node->text(QAccessible::Name).trimmed();
        if (isInteractive(node->role()) && name.isEmpty()) faults.push_back("no name: " + path);
        for (auto text : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
            if (hasMarkup(node->text(text))) faults.push_back("markup: " + path + " " + node->text(text).toStdString());
        if (auto* widget = qobject_cast<QWidget*>(node->object());
            widget && widget->isWindow() && node->role() == QAccessible::Client)
            faults.push_back("window without a window role: " + path);
    }
    return faults;
}

// The node named `name` with `role`, or null.
inline QAccessibleInterface* findAccessible(QWidget& window, QAccessible::Role role, const QString& name) {
    for (const auto& [node, path] : accessibleNodes(window))
        if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    return nullptr;
}

}  // namespace tessaly::test
