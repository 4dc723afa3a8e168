// Overload{f, g, ...}: one callable made of several lambdas, for std::visit
// over a variant.
#pragma once

namespace talvion::base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace talvion::base
