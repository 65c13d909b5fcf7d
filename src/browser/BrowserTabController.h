#pragma once

#include "browser/BrowserExtensionSetupStatus.h"
#include "browser/core/BrowserTabEntry.h"
#include "browser/core/BrowserTabExchange.h"
#include "foundation/Lifetime.h"
#include "panel/BrowserTabSource.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class Executor;
class RunningBrowserSource;
class SafariExtensionService;
class SettingsStore;

// The app's model of the browser tabs that play sound. It reads the snapshots the browsers'
// extensions leave in the exchange folder, lists one entry per tab of every valid snapshot,
// publishes which browsers run, report now and have ever connected, and turns slider moves and
// mute clicks into command files. A command stays pending, its values shown in place of the
// reported ones, until a later snapshot shows its effect; one that shows none within 3 s is dropped
// with a message for the user. It talks to browsers only through files.
//
// The quick panel and the settings window each own one and poll it; the
// demonstration model owns a presentation-only one, which reads and writes nothing.
//
// Every published property has its own signal, emitted only when its value really changed, and
// each operation that changed something ends with one changed(). Main thread only.
class BrowserTabController final : public BrowserTabSource {
    Q_OBJECT

public:
    struct Services {
        const Clock& clock;
        SettingsStore& settings;
        // Where snapshots are read and commands written; BrowserTabExchange::directoryProvider in
        // the app.
        BrowserTabExchange::DirectoryProvider exchangeDirectory;
        const RunningBrowserSource& runningBrowsers;
        SafariExtensionService& safari;
        // Answers of the Safari service come back through here.
        Executor& mainThread;
        // The app's own bundle identifier; the Safari extension is this followed by ".browser".
        std::optional<std::string> bundleIdentifier;
    };

    explicit BrowserTabController(Services services, QObject* parent = nullptr);
    // A presentation-only controller showing fixed entries: nothing is read or written, and a
    // slider move edits the listed entry itself.
    BrowserTabController(std::vector<Entry> presentationEntries, std::set<BrowserKind> running,
                         std::optional<bool> safariEnabled, QObject* parent = nullptr);
    ~BrowserTabController() override;

    // --- Published state
    bool presentationOnly() const override { return presentationOnly_; }
    std::set<BrowserKind> runningBrowsers() const override { return runningBrowsers_; }
    std::set<BrowserKind> listedBrowsers() const override;
    std::optional<bool> safariExtensionEnabled() const override { return safariExtensionEnabled_; }
    std::vector<Entry> entries() const override { return entries_; }
    std::set<BrowserKind> connectedBrowsers() const override { return connectedBrowsers_; }
    std::set<BrowserKind> previouslyConnected() const override { return previouslyConnected_; }
    std::string errorID() const override { return errorID_; }
    std::optional<std::string> errorMessage() const override { return errorMessage_; }
    // The command waiting for confirmation under an entry's id.
    std::optional<BrowserTabCommand> pendingCommand(const std::string& entryID) const;

    // The Safari extension's identifier: the app's bundle identifier ("com.kovrin.corvexa" when it
    // has none) followed by ".browser".
    std::string safariExtensionIdentifier() const;
    BrowserExtensionSetupStatus setupStatus(BrowserKind browser) const;

    // --- Operations
    // The poll step: running browsers, then the folder, then the connection history. Without a
    // folder the entries and connected browsers empty and the history stays as it is.
    void refresh() override;
    // The folder step at `now`: sweep, read the valid snapshots, list their tabs ordered by
    // session, reconcile the pending commands. Never fails; an unlistable folder empties the list.
    void refresh(const std::filesystem::path& directory, WallTime now);
    void setSafariExtensionEnabled(std::optional<bool> enabled) override;
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override;
    void openExtensionSettings() override;
    // Writes "<session>-<tab id>.command" for a listed tab and shows its values at once. Answers
    // whether it was written (in presentation mode: whether the entry was edited).
    bool set(const Entry& entry, std::optional<double> volume, std::optional<bool> muted,
             bool preservePageState) override;
    void toggleMute(const Entry& entry) override;

Q_SIGNALS:
    void previouslyConnectedChanged();
    void runningBrowsersChanged();
    void safariExtensionEnabledChanged();
    void entriesChanged();
    void connectedBrowsersChanged();
    void errorIDChanged();
    void errorMessageChanged();

private:
    struct Pending {
        BrowserTabCommand command;
        WallTime created;  // the clock's reading behind command.createdAt
    };
    // A snapshot file as last read, so that an unchanged file is not decoded again at every poll
    // and slider value. Writers replace snapshots through a rename, so a new content comes with a
    // new inode. Whether it is valid is asked anew each time.
    struct ReadSnapshot {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        WallTime modified;
        std::optional<BrowserTabSnapshot> snapshot;  // none: unreadable or undecodable
    };
    // Collects the property changes of one operation into a single changed() at its end.
    class ChangeBatch;

    template <typename T>
    void assign(T& property, T value, void (BrowserTabController::*signal)());
    void reportSiteMuted();
    void reportFailure();
    void report(const char* message);
    void clearListing();
    const std::optional<BrowserTabSnapshot>& readSnapshot(const BrowserTabExchange::Entry& item);
    // Confirms or drops each pending command against the tabs as reported (before the commands'
    // values are applied) and the newest report time of each session.
    void reconcile(const std::vector<Entry>& reported, WallTime now, const std::map<std::string, double>& newestReport);

    std::optional<Services> services_;
    bool presentationOnly_ = false;
    std::set<BrowserKind> previouslyConnected_;
    std::set<BrowserKind> runningBrowsers_;
    std::optional<bool> safariExtensionEnabled_;
    std::vector<Entry> entries_;
    std::set<BrowserKind> connectedBrowsers_;
    std::string errorID_;
    std::optional<std::string> errorMessage_;
    std::map<std::string, Pending> pending_;
    std::map<std::filesystem::path, ReadSnapshot> readSnapshots_;
    int batchDepth_ = 0;
    bool changedInBatch_ = false;
    Lifetime lifetime_;
};

}  // namespace tessaly
