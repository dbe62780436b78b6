#pragma once
// Sets an environment variable for as long as it exists and then puts back
// what was there (or unsets it), also when the test failed meanwhile. TZ
// takes effect at once.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ombrix::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
        Applied();
    }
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
