// Stored bytes that a format keeps XORed with one byte throughout; a key of 0xFF stores
// them complemented.
#pragma once

#include <cstdint>

#include "io/item.h"

namespace kestrax {

// The key is resolved by the walk and kept by value, so each file decodes on its own.
// Listed as the format's own method; VIEW marks it as stored.
class XorBytes final : public OwnMethod {
 public:
  XorBytes(uint8_t key, const char* name) : key_(key), name_(name) {}
  const char* name() const override { return name_; }
  void decode(Run& run, const Piece& piece) const override;

 private:
  uint8_t key_;
  const char* name_;  // a literal
};

}  // namespace kestrax
