#pragma once
// The character-set registry: one global map from character-set names to the
// decoders of code_pages.h. Names are compared without regard to case. It is filled
// at start-up (RegisterCharSets) and only read afterwards.

#include <initializer_list>
#include <string_view>

#include "html/unicode_reader.h"

// Binds each name to Decoder; a name already present gets the new decoder.
void RegisterCharSet(std::initializer_list<std::u16string_view> Names, THxUnicodeReadCharFunc Decoder);
// Registers the known character sets with all their names and aliases: the 43
// of code_pages.h, the sets GB 18030 extends, and the multi-byte sets of
// multi_byte_sets.h that the system's converter reads.
void RegisterCharSets();
// The decoder bound to Name (any case), or nullptr.
THxUnicodeReadCharFunc FindCharSet(std::u16string_view Name);
