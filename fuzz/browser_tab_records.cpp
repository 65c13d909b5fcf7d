// The browser-tab records as they arrive from outside: snapshots written by a browser extension's
// reporter, command files in the shared folder, which any program of the user can write. Each is
// read as its reader reads it; one that decodes is encoded and decoded back, and must come back
// the same. The first byte picks the reader, the rest is the document or file.

#include "FuzzSupport.h"

#include "browser/core/BrowserTabExchange.h"
#include "browser/core/BrowserTabProtocol.h"

#include <fstream>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

const std::string session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

void snapshotDocument(std::string_view text) {
    BrowserTabSnapshot snapshot;
    try {
        snapshot = BrowserTabSnapshot::decode(text);
    } catch (const JsonReadError&) {
        return;
    }
    (void)snapshot.isValid(snapshot.updatedAt);
    (void)snapshot.isValid(1'767'225'600);
    const auto reread = BrowserTabSnapshot::decode(snapshot.encode());
    fuzz::expect(reread == snapshot, "a decoded snapshot reads back the same", snapshot.encode());
}

void commandDocument(std::string_view text) {
    BrowserTabCommand command;
    try {
        command = BrowserTabCommand::decode(text);
    } catch (const JsonReadError&) {
        return;
    }
    const std::string encoded = command.encode();
    fuzz::expect(BrowserTabCommand::decode(encoded).encode() == encoded, "a decoded command reads back the same", encoded);
    BrowserTabSnapshot target;
    target.session = command.session;
    target.updatedAt = command.createdAt;
    BrowserAudioTab tab;
    tab.id = command.tabID;
    tab.documentID = command.documentID;
    target.tabs.push_back(tab);
    (void)command.matches(target, command.createdAt);
}

// A command file waiting in the folder when a session reports.
void commandFile(std::string_view content) {
    const fs::path folder = fuzz::scratchFolder("browser-tabs");
    std::ofstream(folder / (session + "-3.command"), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    ManualClock clock;
    BrowserTabSnapshot snapshot;
    snapshot.session = session;
    snapshot.updatedAt = secondsSince1970(clock.wallNow());
    BrowserAudioTab tab;
    tab.id = 3;
    tab.documentID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    snapshot.tabs.push_back(tab);
    const auto commands = BrowserTabExchange::synchronize(snapshot, [&] { return folder; }, clock);
    fuzz::expect(commands.size() <= 1, "one command per file");
    for (const auto& command : commands) {
        fuzz::expect(command.matches(snapshot, snapshot.updatedAt), "a delivered command matches its snapshot");
        fuzz::expect(content.size() <= BrowserTabExchange::commandMaximumBytes, "an oversized command file is skipped");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size == 0) return 0;
    const std::string_view content = fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: snapshotDocument(content); break;
        case 1: commandDocument(content); break;
        default: commandFile(content); break;
    }
    return 0;
}
