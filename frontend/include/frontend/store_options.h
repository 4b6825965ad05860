// The options record of the programs' parameter-store calls, filled in one
// place. cli_resetOptions writes every word; the programs then set the words
// below. What each word does is the store library's business: libtressel
// reads the lock timeout and ignores the other two.
#pragma once

#include <cstdint>

#include "frontend/tressel.h"

enum StoreOptionsWord : int32_t {
  STORE_WORD_LOCK_TIMEOUT = 1,  // seconds a call waits for another process's lock
  STORE_WORD_ZONE = 2,          // the zone a zone's calls concern
  STORE_WORD_SCALE = 8,         // kStoreScaleMarker on the temperature scale's calls
};

// How long a store call waits for another process's lock.
inline constexpr int32_t kStoreLockTimeoutSeconds = 10;
// What temp_settemperaturescale puts in STORE_WORD_SCALE.
inline constexpr int32_t kStoreScaleMarker = -1;

// A fresh record for a program's calls: reset, then the lock timeout. Every
// store program uses it, except iso_getmode, which reads with the bare reset.
inline void reset_store_options(ParamStoreOptions *options) {
  cli_resetOptions(options);
  options->word[STORE_WORD_LOCK_TIMEOUT] = kStoreLockTimeoutSeconds;
}

// The record for the calls on one zone's group: the zone index as well.
inline void reset_zone_store_options(ParamStoreOptions *options, int32_t zone) {
  reset_store_options(options);
  options->word[STORE_WORD_ZONE] = zone;
}
