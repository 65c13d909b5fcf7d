#pragma once

#include "design/controls/AnalyticsUI.h"
#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsMenuLabel.h"

#include <QActionGroup>
#include <QMenu>

#include <functional>
#include <utility>
#include <vector>

namespace tessaly {

// A menu-style picker: a SettingsMenuLabel with the current choice's text that opens a menu of
// every choice, the current one checked. The choices form an exclusive group in a QMenu, so
// choosing the entry already checked still writes through the binding (a combo box's index
// signal would stay silent), tracked as `control` with `select`; the picker then shows the
// source's value again. Choice texts are shown as given. Main thread.
template <typename Value>
class SettingsMenuPicker : public SettingsMenuLabel, public SettingsBoundView {
public:
    using Choice = std::pair<Value, QString>;

    SettingsMenuPicker(std::vector<Choice> choices, Binding<Value> selection, AnalyticsControl control,
                       const QString& accessibleName, int width, QWidget* parent = nullptr)
        : SettingsMenuLabel(QString(), width, parent),
          choices_(std::move(choices)),
          selection_(AnalyticsUI::tracking(std::move(selection), control, AnalyticsInteraction::select)) {
        setAccessibleName(accessibleName);
        setMenu(new QMenu(this));
        buildMenu();
        refresh();
    }

    // Replaces the choices (the menu is rebuilt only when they differ) and shows the value again.
    void setChoices(std::vector<Choice> choices) {
        if (choices == choices_) return;
        choices_ = std::move(choices);
        buildMenu();
        refresh();
    }

    // The label's text for a value; by default the text of its choice, and nothing for a value
    // no choice has.
    void setLabelFor(std::function<QString(const Value&)> labelFor) {
        labelFor_ = std::move(labelFor);
        refresh();
    }

    void refresh() override {
        const Value current = selection_.get();
        QString shown;
        for (std::size_t index = 0; index < choices_.size(); ++index) {
            const bool selected = choices_[index].first == current;
            actions_[index]->setChecked(selected);
            if (selected) shown = choices_[index].second;
        }
        if (labelFor_) shown = labelFor_(current);
        setText(shown);
        setAccessibleDescription(shown);
        updateGeometry();
        update();
    }

    const std::vector<QAction*>& actions() const { return actions_; }

private:
    void buildMenu() {
        menu()->clear();
        actions_.clear();
        delete group_;
        group_ = new QActionGroup(menu());
        group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        for (std::size_t index = 0; index < choices_.size(); ++index) {
            QAction* action = menu()->addAction(choices_[index].second);
            action->setCheckable(true);
            group_->addAction(action);
            QObject::connect(action, &QAction::triggered, this, [this, value = choices_[index].first] {
                selection_.set(value);
                refresh();
            });
            actions_.push_back(action);
        }
        QString widest;
        for (const auto& choice : choices_)
            if (fontMetrics().horizontalAdvance(choice.second) > fontMetrics().horizontalAdvance(widest)) widest = choice.second;
        setWidestText(widest);
    }

    std::vector<Choice> choices_;
    std::function<QString(const Value&)> labelFor_;
    Binding<Value> selection_;
    std::vector<QAction*> actions_;
    QActionGroup* group_ = nullptr;
};

}  // namespace tessaly
