#pragma once
// Stored passwords: Blowfish in CBC mode keyed with the SHA-1 digest of a passphrase,
// written as upper-case hexadecimal text. The texts travel in project files and
// config.dat, so their form never changes.

#include <string>

// Replaces the bytes of Stream by their encryption (decryption) under Key; the
// length stays the same.
void EncryptStream(std::string& Stream, const std::string& Key);
void DecryptStream(std::string& Stream, const std::string& Key);

// The stored form of a password (empty for an empty password), and back. A text that
// EncryptPassword did not write yields some other text; nothing is raised.
std::string EncryptPassword(const std::string& Password);
std::string DecryptPassword(const std::string& Text);

namespace mv {

inline constexpr const char* kDefaultCipherPassphrase = "K5193Q";

// The passphrase of the password routines; the options set it from config.dat at
// start-up (FSecurity / CipherPassphrase).
void setCipherPassphrase(const std::string& passphrase);
std::string cipherPassphrase();

}  // namespace mv
