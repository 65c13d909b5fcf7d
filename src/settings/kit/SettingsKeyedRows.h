#pragma once

#include "design/controls/ProductDivider.h"

#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// A column of rows, one per value, each keyed by its value's identity and, optionally, with a
// divider above it. setValues() keeps the row of every key that stays (handing it the new value), makes
// rows only for new keys, drops the rows of keys that left and orders the rest as given, so a row
// is never rebuilt by an unrelated change (a held switch or a focused button survives). Main
// thread.
template <typename Value>
class SettingsKeyedRows : public QWidget {
public:
    struct Hooks {
        std::function<std::string(const Value&)> key;
        // Makes the row of a new key; update() follows at once.
        std::function<QWidget*(QWidget* parent)> make;
        std::function<void(QWidget* row, const Value&)> update;
    };

    SettingsKeyedRows(Hooks hooks, bool dividers, int spacing, QWidget* parent = nullptr)
        : QWidget(parent), hooks_(std::move(hooks)), dividers_(dividers), layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(spacing);
    }

    void setValues(const std::vector<Value>& values) {
        std::map<std::string, Entry> previous = std::move(entries_);
        entries_.clear();
        order_.clear();
        while (QLayoutItem* item = layout_->takeAt(0)) delete item;
        for (const Value& value : values) {
            std::string key = hooks_.key(value);
            if (entries_.contains(key)) continue;  // one row per identity
            Entry entry;
            if (auto found = previous.find(key); found != previous.end()) {
                entry = found->second;
                previous.erase(found);
            } else {
                if (dividers_) entry.divider = new ProductDivider(Qt::Horizontal, this);
                entry.row = hooks_.make(this);
            }
            hooks_.update(entry.row, value);
            if (entry.divider) layout_->addWidget(entry.divider);
            layout_->addWidget(entry.row);
            entry.row->setVisible(true);
            if (entry.divider) entry.divider->setVisible(true);
            order_.push_back(key);
            entries_.emplace(std::move(key), entry);
        }
        // Later: the row that left may be the one whose button is being handled right now.
        for (auto& [key, entry] : previous) {
            for (QWidget* widget : {entry.divider, entry.row}) {
                if (!widget) continue;
                widget->hide();
                widget->deleteLater();
            }
        }
    }

    // The rows in the order shown, by key.
    const std::vector<std::string>& keys() const { return order_; }
    QWidget* row(const std::string& key) const {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : found->second.row;
    }

private:
    struct Entry {
        QWidget* divider = nullptr;
        QWidget* row = nullptr;
    };

    Hooks hooks_;
    bool dividers_;
    QVBoxLayout* layout_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

}  // namespace tessaly
