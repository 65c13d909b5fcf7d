#pragma once

class QWidget;

namespace tessaly {

// A settings control bound to a source it does not own. refresh() shows the source's current
// value again; it never writes to the source. The page calls it on every control after the
// source announced a change (SettingsScroll::refresh). Main thread.
class SettingsBoundView {
public:
    virtual ~SettingsBoundView() = default;
    virtual void refresh() = 0;

    // Refreshes every bound control inside `root`, `root` included.
    static void refreshAll(QWidget* root);
};

}  // namespace tessaly
