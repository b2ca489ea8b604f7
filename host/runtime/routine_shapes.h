// routine_shapes.h - the output routines as data, from the one declaration
// in wmlroutines.def: id, name, argument shape and record size, and the C
// type of each argument letter.  A host that installs one function per
// routine builds its functions' signatures from these.
#ifndef WMLHOST_ROUTINE_SHAPES_H
#define WMLHOST_ROUTINE_SHAPES_H

#include <cstdint>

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

}  // namespace wmlhost::shapes

#endif  // WMLHOST_ROUTINE_SHAPES_H
