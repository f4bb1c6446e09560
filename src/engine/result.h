#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace orv {

// The error half of a Result: a human-readable text that names what failed and why.
struct Error {
    std::string text;
};

// The outcome of a platform call: a value, or the error text of the failure. Platform services
// never throw across their interface; the screens decide how a failure is logged.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        check();
        return std::get<0>(m_data);
    }
    const T& value() const&
    {
        check();
        return std::get<0>(m_data);
    }
    T&& value() &&
    {
        check();
        return std::get<0>(std::move(m_data));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    const std::string& error() const { return std::get<1>(m_data).text; }

private:
    void check() const
    {
        if (!ok())
            throw std::logic_error("Result has no value: " + error());
    }
    std::variant<T, Error> m_data;
};

// A result that carries no value on success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.text)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *m_error; }

private:
    std::optional<std::string> m_error;
};

using Status = Result<void>;

inline Error make_error(std::string text) { return Error{std::move(text)}; }

} // namespace orv
