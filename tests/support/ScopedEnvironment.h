/*
 * Saves the variable's old value on construction and restores or unsets it on destruction, so
 * nested guards on one variable must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessaly::test {

// Sets (or, with none, unsets) an environment variable for the object's lifetime.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* previous = std::getenv(name)) previous_ = previous;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // The caller's pointer, not a copy, so the string must outlive the object.
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace tessaly::test
