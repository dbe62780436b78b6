#pragma once

// Sets or clears an environment variable for one scope and puts back what was
// there (or unsets it) however the test ends. TZ takes effect at once.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ombrix::test {

class ScopedEnv {
public:
    // A null value clears the variable.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        Applied();
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
        Applied();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Applied() const
    {
        if (name_ == "TZ")
            ::tzset();
    }

    std::string name_;
    std::optional<std::string> old_;
};

} // namespace ombrix::test
