#pragma once

// The action value interface. An action is a small typed value that a menu
// item, a button, a drop or a key binding creates and hands to dispatch; a
// handler registered on a widget (or on the application) carries it out.
// Every action type derives from ActionOf<T>, which supplies identity, name,
// clone and equality from T's kName and T's operator==.
//
// Plain values: any thread may build or copy one; dispatch is main-thread only.

#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace quorvex::ui {

class Action {
public:
    virtual ~Action() = default;

    // Tells action types apart.
    virtual std::type_index type() const = 0;
    // The registered name, e.g. "quorvex::ConnectHost"; the same for every value of a type.
    virtual std::string_view name() const = 0;
    // A new, separately owned action equal to this one.
    virtual std::unique_ptr<Action> clone() const = 0;
    // Same type and equal payload. Never an error for another type: false.
    virtual bool equals(const Action& other) const = 0;

    template <typename T>
    bool is() const { return type() == std::type_index(typeid(T)); }
    template <typename T>
    const T* as() const { return is<T>() ? static_cast<const T*>(this) : nullptr; }

protected:
    Action() = default;
    Action(const Action&) = default;
    Action& operator=(const Action&) = default;
};

template <typename Derived>
class ActionOf : public Action {
public:
    std::type_index type() const final { return std::type_index(typeid(Derived)); }
    std::string_view name() const final { return Derived::kName; }
    std::unique_ptr<Action> clone() const final
    {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    bool equals(const Action& other) const final
    {
        const Derived* peer = other.as<Derived>();
        return peer && static_cast<const Derived&>(*this) == *peer;
    }
    // The payload comparison lives in Derived; the base carries nothing.
    bool operator==(const ActionOf&) const { return true; }
};

}  // namespace quorvex::ui
