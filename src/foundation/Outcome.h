#pragma once

#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace tessaly {

// The result of asynchronous work handed to a completion: a value or the error that ended it.
template <typename T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::in_place_index<1>, std::move(error)); }
    // Runs `work` and keeps what it returned or threw.
    template <typename Work>
    static Outcome capture(Work&& work) {
        try {
            return success(work());
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool ok() const { return state_.index() == 0; }
    // The value; rethrows the error of a failure.
    const T& value() const {
        if (!ok()) std::rethrow_exception(std::get<1>(state_));
        return std::get<0>(state_);
    }
// GCC 12 takes the copy of the error for a read of uninitialised memory where it inlines this into
// a completion (a false positive: the index is checked first).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(state_); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

private:
    template <std::size_t Index, typename V>
    Outcome(std::in_place_index_t<Index> index, V&& value) : state_(index, std::forward<V>(value)) {}

    std::variant<T, std::exception_ptr> state_;
};

// Whether `error` is an exception of type E (or of a type derived from it); false for none.
template <typename E>
bool errorIs(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The error's own text, for logs; "unknown error" for none or for one that is no std::exception.
inline std::string errorText(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tessaly
