#include "log/filter_kinds.h"

namespace zev {

// The dialog's order is the order of the event kinds' codes; "PUSTY" and the nameless
// codes get no check box.
const std::array<FilterKind, 12> kFilterKinds = {{
    {1, "DANE"},
    {3, "Obwód rozwarty"},
    {4, "Wyłaczenie nadprądowe"},
    {9, "Przekroczenie Usz"},
    {65, "START ZEV"},
    {66, "Ładowanie przerwane"},
    {67, "Blokada pomiaru"},
    {68, "AWARIA"},
    {129, "Skasowanie blokady"},
    {130, "Połączenie z PC"},
    {131, "Zmiana nastaw"},
    {132, "Zmiana czasu"},
}};

std::bitset<256> OtherKinds() {
  std::bitset<256> other;
  other.set();
  for (const FilterKind& kind : kFilterKinds) other.reset(kind.code);
  return other;
}

}  // namespace zev
