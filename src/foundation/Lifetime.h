#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace tessaly {

// Drops callbacks whose owner is gone: the one way an object keeps work it handed to a scheduler,
// an executor or a transport from running after its destruction. The owner declares its Lifetime
// as its last member, so it is destroyed first, before anything a callback could still reach.
//
//     scheduler_.after(delay, lifetime_.guard([this] { retry(); }));
//
// Threads: guard() is called, and the owner destroyed, on the owner's thread; a guarded callable
// may be copied and carried through any thread but is invoked only on the owner's thread, where
// the check cannot race the destruction.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // A callable that runs `callback` with its arguments while the owner lives, and does nothing
    // once the owner is gone.
    template <typename Callback>
    auto guard(Callback callback) const {
        return [alive = std::weak_ptr<const void>(token_),
                callback = std::move(callback)](auto&&... arguments) mutable {
            if (!alive.expired()) callback(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // Same, but runs `orphaned` instead once the owner is gone, for work that must settle
    // something of its own (finish a barrier, release a resource) either way. `orphaned` gets the
    // same arguments when it takes them (a resource made for the owner, to let go of).
    template <typename Callback, typename Orphaned>
    auto guard(Callback callback, Orphaned orphaned) const {
        return [alive = std::weak_ptr<const void>(token_), callback = std::move(callback),
                orphaned = std::move(orphaned)](auto&&... arguments) mutable {
            if (!alive.expired()) {
                callback(std::forward<decltype(arguments)>(arguments)...);
            } else {
                runOrphaned(orphaned, std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

private:
    // Outside the generic lambda: clang 14 instantiates both branches of an `if constexpr` there.
    template <typename Orphaned, typename... Arguments>
    static void runOrphaned(Orphaned& orphaned, Arguments&&... arguments) {
        if constexpr (std::is_invocable_v<Orphaned&, Arguments...>) {
            orphaned(std::forward<Arguments>(arguments)...);
        } else {
            orphaned();
        }
    }

    std::shared_ptr<const void> token_ = std::make_shared<char>();
};

}  // namespace tessaly
