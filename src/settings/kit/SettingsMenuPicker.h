#pragma once

#include "design/controls/AnalyticsUI.h"
#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsMenuLabel.h"

#include <QActionGroup>
#include <QMenu>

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
        auto* menu = new QMenu(this);
        auto* group = new QActionGroup(menu);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        for (std::size_t index = 0; index < choices_.size(); ++index) {
            QAction* action = menu->addAction(choices_[index].second);
            action->setCheckable(true);
            group->addAction(action);
            QObject::connect(action, &QAction::triggered, this, [this, index] {
                selection_.set(choices_[index].first);
                refresh();
            });
            actions_.push_back(action);
        }
        setMenu(menu);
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
        setText(shown);
        update();
    }

    const std::vector<QAction*>& actions() const { return actions_; }

private:
    std::vector<Choice> choices_;
    Binding<Value> selection_;
    std::vector<QAction*> actions_;
};

}  // namespace tessaly
