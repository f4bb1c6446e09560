#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orv {

// What kind of failure an Error reports. Most callers only log the text; the few that answer
// differently when a thing is simply absent (a 404, an empty snapshot) test for NotFound instead
// of reading the text.
enum class ErrorKind { Failed, NotFound };

// The error half of a Result: a human-readable text that names what failed and why.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Failed;

    // The same failure with `context` put before its text ("cover 3.jpg: " + text).
    Error within(std::string_view context) &&
    {
        text.insert(0, context);
        return std::move(*this);
    }
};

inline Error make_error(std::string text, ErrorKind kind = ErrorKind::Failed) { return Error{std::move(text), kind}; }
inline Error not_found(std::string text) { return Error{std::move(text), ErrorKind::NotFound}; }

// The outcome of a platform call: a value, or the error of the failure. Platform services never
// throw across their interface; the screens decide how a failure is logged.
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

    const std::string& error() const { return failure().text; }
    ErrorKind error_kind() const { return failure().kind; }
    bool is_not_found() const { return !ok() && failure().kind == ErrorKind::NotFound; }
    // The failure itself, kind included, for handing on to the caller.
    Error take_error() && { return std::move(std::get<1>(m_data)); }
    Error take_error() const& { return failure(); }

private:
    void check() const
    {
        if (!ok())
            throw std::logic_error("Result has no value: " + error());
    }
    const Error& failure() const
    {
        if (ok())
            throw std::logic_error("Result holds a value, not an error");
        return std::get<1>(m_data);
    }
    std::variant<T, Error> m_data;
};

// A result that carries no value on success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure().text; }
    ErrorKind error_kind() const { return failure().kind; }
    bool is_not_found() const { return !ok() && failure().kind == ErrorKind::NotFound; }
    Error take_error() && { return std::move(*m_error); }
    Error take_error() const& { return failure(); }

private:
    const Error& failure() const
    {
        if (!m_error)
            throw std::logic_error("Status holds success, not an error");
        return *m_error;
    }
    std::optional<Error> m_error;
};

using Status = Result<void>;

} // namespace orv

// Propagation of failures, for functions that return a Result or a Status:
//   TRY(expr);                 returns the failure of `expr` (a Result or Status) to the caller;
//   TRY_ASSIGN(var, expr);     declares `var` holding the value of `expr`, or returns its failure.
// The failure keeps its kind. To add context, test the result and return
// `std::move(r).take_error().within("what: ")` instead.
#define ORV_CONCAT_INNER(a, b) a##b
#define ORV_CONCAT(a, b) ORV_CONCAT_INNER(a, b)

#define TRY(expr)                                                                                                      \
    do {                                                                                                               \
        if (auto orv_try_result_ = (expr); !orv_try_result_)                                                           \
            return std::move(orv_try_result_).take_error();                                                            \
    } while (0)

#define TRY_ASSIGN(var, expr) TRY_ASSIGN_IMPL(ORV_CONCAT(orv_try_result_, __LINE__), var, expr)
#define TRY_ASSIGN_IMPL(tmp, var, expr)                                                                                \
    auto tmp = (expr);                                                                                                 \
    if (!tmp)                                                                                                          \
        return std::move(tmp).take_error();                                                                            \
    auto var = std::move(tmp).value()
