// Two-way bindings from the inspector's controls to the simulator model: a getter and a
// setter. A binding to one field of `params` or `kinematics` reads the whole record and
// writes it back with that field changed, through the model's setter, so that the
// model's change rules see an ordinary change of the record. Main thread only.
#pragma once

#include "core/sim/SimulatorModel.hpp"

#include <algorithm>
#include <functional>

namespace varn::ui {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};
using DoubleBinding = Binding<double>;
using BoolBinding = Binding<bool>;

template <class T>
Binding<T> paramsBinding(SimulatorModel& model, T ControlParams::*field)
{
    return {[&model, field] { return model.params().*field; },
            [&model, field](T value) {
                ControlParams p = model.params();
                p.*field = value;
                model.setParams(p);
            }};
}

inline DoubleBinding kinematicsBinding(SimulatorModel& model, double Kinematics::*field)
{
    return {[&model, field] { return model.kinematics().*field; },
            [&model, field](double value) {
                Kinematics k = model.kinematics();
                k.*field = value;
                model.setKinematics(k);
            }};
}

template <class T>
Binding<T> propertyBinding(SimulatorModel& model, T (SimulatorModel::*getter)() const,
                           void (SimulatorModel::*setter)(T))
{
    return {[&model, getter] { return (model.*getter)(); }, [&model, setter](T value) { (model.*setter)(value); }};
}

// The operator card's pan-trim slider: writes are limited to the trim range.
inline DoubleBinding panTrimBinding(SimulatorModel& model)
{
    return {[&model] { return model.panTrim(); },
            [&model](double value) { model.setPanTrim(std::min(0.4, std::max(-0.4, value))); }};
}

}  // namespace varn::ui
