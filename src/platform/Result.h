#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace pendra {

// A value, or the error E that prevented it. Anything E is built from (a narrower error of a lower
// layer, a typed error case) converts on return, and so does a result carrying such an error.
template <typename T, typename E> class Result {
public:
    Result(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_data(std::in_place_index<1>, std::move(error))
    {
    }
    template <typename X>
    requires(
        !std::is_same_v<std::remove_cvref_t<X>,
            E> && !std::is_same_v<std::remove_cvref_t<X>, T> && !std::is_convertible_v<X, T> && std::is_constructible_v<E, X>)
        Result(X&& error) // NOLINT: implicit on purpose, like the error type's own conversions
        : m_data(std::in_place_index<1>, E(std::forward<X>(error)))
    {
    }
    template <typename F>
    requires(!std::is_same_v<F, E> && std::is_constructible_v<E, const F&>)
        Result(Result<T, F> other) // NOLINT: implicit on purpose
        : m_data(other.ok() ? std::variant<T, E>(std::in_place_index<0>, std::move(other).value())
                            : std::variant<T, E>(std::in_place_index<1>, E(other.error())))
    {
    }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_data); }
    T& value() & { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }

    const E& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

} // namespace pendra
