// Empty output routines for the floor benchmark, in a shared library of
// their own so that a call costs what a call into a host's library costs:
// an indirect call that the compiler of the caller cannot see through.
//
// Every routine takes six 64-bit words (its own arguments, then the two user
// words, then padding the callee ignores), so the replay calls each one
// through a single pointer type.  Each routine is a function of its own, so
// the replay's indirect calls have as many targets as the filter's.
#include <array>
#include <cstdint>
#include <utility>

#include "routine_shapes.h"

namespace {

using Fn = int32_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

template <int Index>
int32_t Empty(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  // Distinct bodies, so that no two routines fold into one function.
  asm volatile("" ::"i"(Index));
  return 0;
}

template <int... I>
constexpr auto MakeTable(std::integer_sequence<int, I...>) {
  return std::array<Fn, sizeof...(I)>{&Empty<I>...};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const Fn *WmlFloorRoutines(int *count) {
  static constexpr auto kTable =
      MakeTable(std::make_integer_sequence<int, wmlhost::shapes::kRoutineCount>{});
  *count = static_cast<int>(kTable.size());
  return kTable.data();
}
