// An environment variable set (or unset) for one scope, then put back.
#pragma once

#include <optional>
#include <string>

#include "engine/platform/env.hpp"

namespace testing_support {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(engine::env_var(name)) {
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value)
            engine::set_env_var(name_, *value);
        else
            engine::unset_env_var(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace testing_support
