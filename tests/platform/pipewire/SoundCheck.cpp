#include "SoundCheck.h"

#include "LevelMeter.h"
#include "support/TestSupport.h"

#include <cmath>
#include <future>
#include <set>
#include <sstream>

namespace tessaly::test {

namespace {

using namespace std::chrono_literals;

// A tone's level read twice on a steady output differs by far less; a player at the wrong
// level or on the wrong output differs by far more.
constexpr double levelTolerance = 0.01;
// WirePlumber saves its state a second after the last change.
constexpr auto savingDelay = 1500ms;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

SoundCheck::SoundCheck(const PrivatePipeWire& server, std::vector<std::string> sinks, std::vector<double> tones)
    : server_(server), sinks_(std::move(sinks)), tones_(std::move(tones)) {}

std::vector<std::string> SoundCheck::ourObjects() {
    std::vector<std::string> found;
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    if (!graph) return {"(the graph could not be read)"};
    std::map<std::uint32_t, std::string> ours;
    for (const auto& [name, node] : graph->nodes) {
        if (name.starts_with("tessaly.")) ours[node.global] = name;
    }
    for (const auto& [id, name] : ours) found.push_back(name);
    for (const auto& [from, to] : graph->links) {
        if (ours.contains(from) || ours.contains(to)) {
            found.push_back("link " + std::to_string(from) + " -> " + std::to_string(to));
        }
    }
    return found;
}

std::optional<SoundState> SoundCheck::take() const {
    SoundState state;
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    if (!graph) return std::nullopt;
    // Every monitor at once: a second of recording, not one a sink.
    std::vector<std::future<std::optional<std::vector<float>>>> recordings;
    for (const std::string& sink : sinks_) {
        recordings.push_back(std::async(std::launch::async, [&sink] { return LevelMeter::record(sink, 500ms); }));
    }
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        const std::string& sink = sinks_[i];
        std::optional<std::vector<float>> heard = recordings[i].get();
        const auto node = graph->nodes.find(sink);
        std::string volume;
        if (!heard || node == graph->nodes.end() ||
            !server_.run({"wpctl", "get-volume", std::to_string(node->second.global)}, &volume)) {
            return std::nullopt;
        }
        state.sinkVolumes[sink] = trimmed(volume);
        state.toneLevels[sink] = LevelMeter::levels(*heard, tones_);
    }
    state.savedRouting = server_.savedRouting();
    state.ours = ourObjects();
    // Keys of ours on streams in the "default" metadata (what a tap kept of a stream's routing), and
    // routing keys naming a node that is gone (a holding node of ours that a stream was left in).
    std::string metadata;
    if (!server_.run({"pw-metadata", "-n", "default"}, &metadata)) return std::nullopt;
    std::set<std::string> serials, globals;
    for (const auto& [name, node] : graph->nodes) {
        serials.insert(node.serial);
        globals.insert(std::to_string(node.global));
    }
    auto namesNodeGone = [&](const std::string& line) {
        const std::size_t at = line.find("value:'");
        if (at == std::string::npos) return false;
        const std::string value = line.substr(at + 7, line.find('\'', at + 7) - at - 7);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return false;
        if (line.find("key:'target.object'") != std::string::npos) return !serials.contains(value);
        return line.find("key:'target.node'") != std::string::npos && !globals.contains(value);
    };
    std::istringstream lines(metadata);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("key:'tessaly.") != std::string::npos || namesNodeGone(line)) state.ours.push_back("metadata " + line);
    }
    return state;
}

std::string SoundCheck::differences(const SoundState& before, const SoundState& now) {
    std::ostringstream text;
    for (const auto& [sink, volume] : before.sinkVolumes) {
        const auto found = now.sinkVolumes.find(sink);
        const std::string is = found == now.sinkVolumes.end() ? "(gone)" : found->second;
        if (is != volume) text << sink << ": " << volume << " before, " << is << " now\n";
    }
    for (const auto& [sink, levels] : before.toneLevels) {
        const auto found = now.toneLevels.find(sink);
        for (std::size_t tone = 0; tone < levels.size(); ++tone) {
            const double is = found == now.toneLevels.end() ? std::nan("") : found->second[tone];
            if (!(std::fabs(is - levels[tone]) <= levelTolerance)) {
                text << sink << " plays tone " << tone << " at " << is << ", " << levels[tone] << " before\n";
            }
        }
    }
    if (now.savedRouting != before.savedRouting) {
        text << "WirePlumber's saved routing was\n" << before.savedRouting << "and is\n" << now.savedRouting;
    }
    for (const std::string& object : now.ours) text << "left of ours: " << object << "\n";
    return text.str();
}

std::string SoundCheck::differencesFrom(const SoundState& before, std::chrono::milliseconds within) const {
    std::string found = "the state could not be read\n";
    const bool back = eventually([&] {
        const std::optional<SoundState> now = take();
        found = now ? differences(before, *now) : "the state could not be read\n";
        return found.empty();
    }, within);
    if (!back) return found;
    // A save of a change made just now would come only after this.
    return server_.savedRoutingChangeWithin(before.savedRouting, savingDelay);
}

}  // namespace tessaly::test
