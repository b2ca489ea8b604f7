// routine_shapes.h - the output routines as data, from the one declaration
// in wmlroutines.def: id, name, argument shape and record size, and the C
// type of each argument letter.  A host that installs one function per
// routine builds its functions' signatures from these; DirectRoutines()
// builds them for a receiver object with one member function per routine.
#ifndef WMLHOST_ROUTINE_SHAPES_H
#define WMLHOST_ROUTINE_SHAPES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "wmlfilter.h"

namespace wmlhost::shapes {

struct RoutineInfo {
  int id;
  const char *name;
  const char *shape;  // argument letters; a trailing '>' marks an answer
  uint32_t recordSize;
};

inline constexpr RoutineInfo kRoutines[] = {
#define WML_ROUTINE(id, name, shape, size) {id, #name, shape, size},
#include "wmlroutines.def"
#undef WML_ROUTINE
};

inline constexpr int kRoutineCount = static_cast<int>(sizeof kRoutines / sizeof kRoutines[0]);

// Arguments of a shape, without the '>', which only ever comes last.
constexpr int ArgCount(const char *shape) {
  int n = 0;
  for (const char *s = shape; *s != '\0'; ++s)
    if (*s != '>') ++n;
  return n;
}

constexpr bool ShapeHas(const char *shape, char c) {
  for (const char *s = shape; *s != '\0'; ++s)
    if (*s == c) return true;
  return false;
}

// C type of one argument letter.
template <char C> struct ArgType;
template <> struct ArgType<'u'> { using type = uint32_t; };
template <> struct ArgType<'s'> { using type = const char *; };
template <> struct ArgType<'w'> { using type = const uint16_t *; };
template <> struct ArgType<'p'> { using type = const void *; };
template <> struct ArgType<'i'> { using type = uint32_t *; };
template <> struct ArgType<'r'> { using type = uint32_t *; };

// The record size of a routine, by id (0 for one without a record).
constexpr uint32_t RecordSize(int id) {
  for (const RoutineInfo &r : kRoutines)
    if (r.id == id) return r.recordSize;
  return 0;
}

// Call<Id>::on(r, args...) calls r's member function of the routine's name
// (r.SOEmitChar(code), ...); a member that returns nothing answers 0.
template <int Id> struct Call;
#define WML_ROUTINE(id, name, shape, size)                                     \
  template <> struct Call<id> {                                                \
    template <typename R, typename... A>                                       \
    static int32_t on(R &r, A... a) {                                          \
      if constexpr (std::is_void_v<decltype(r.name(a...))>) {                  \
        r.name(a...);                                                          \
        return 0;                                                              \
      } else {                                                                 \
        return static_cast<int32_t>(r.name(a...));                             \
      }                                                                        \
    }                                                                          \
  };
#include "wmlroutines.def"
#undef WML_ROUTINE

// The routine of table entry Index for receiver R: user1 is the R it acts
// on, user2 is not looked at.
template <typename R, int Index, typename Seq> struct Direct;
template <typename R, int Index, size_t... I> struct Direct<R, Index, std::index_sequence<I...>> {
  static constexpr const char *kShape = kRoutines[Index].shape;
  static int32_t fn(typename ArgType<kShape[I]>::type... args, uint64_t user1, uint64_t) {
    return Call<kRoutines[Index].id>::on(*reinterpret_cast<R *>(user1), args...);
  }
};

template <typename R, size_t... I>
std::array<WmlRoutine, sizeof...(I)> MakeDirect(std::index_sequence<I...>) {
  return {reinterpret_cast<WmlRoutine>(
      &Direct<R, static_cast<int>(I),
              std::make_index_sequence<ArgCount(kRoutines[I].shape)>>::fn)...};
}

// One function per routine of kRoutines, in table order, each calling R's
// member function of that routine's name.  Install entry i under
// kRoutines[i].id and pass the receiver's address as user1.
template <typename R>
const std::array<WmlRoutine, kRoutineCount> &DirectRoutines() {
  static const std::array<WmlRoutine, kRoutineCount> fns =
      MakeDirect<R>(std::make_index_sequence<kRoutineCount>{});
  return fns;
}

}  // namespace wmlhost::shapes

#endif  // WMLHOST_ROUTINE_SHAPES_H
