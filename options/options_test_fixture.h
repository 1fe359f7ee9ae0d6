#pragma once
// Options over a config.dat in a temporary folder, for the tests of the groups.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "options/options.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"

namespace mv::test {

class TempOptionsTest : public ::testing::Test {
protected:
  std::string configFile() const { return dir_.path() + "/config/config.dat"; }
  std::string docs() const { return dir_.path() + "/docs"; }

  // Options over a config.dat holding text (none: no file), not loaded yet.
  std::unique_ptr<TOptions> make(const std::optional<std::string>& text = std::nullopt) {
    if (text) {
      std::filesystem::create_directories(dir_.path() + "/config");
      writeFile(configFile(), *text);
    }
    OptionsEnvironment e;
    e.ConfigFolder = dir_.path() + "/config";
    e.Registry = &reg_;
    e.Now = [this] { return now_; };
    e.DocumentsFolder = [this] { return docs(); };
    return std::make_unique<TOptions>(std::move(e));
  }
  std::unique_ptr<TOptions> loaded(const std::optional<std::string>& text = std::nullopt) {
    auto o = make(text);
    o->Load();
    return o;
  }
  MemIni saved() const {
    MemIni ini;
    ini.loadFromBytes(readFile(configFile()));
    return ini;
  }

  TempDir dir_;
  RegistryStore reg_{dir_.path() + "/registry"};
  EnvGuard noProxy_{"http_proxy", nullptr};
  TDateTime now_ = EncodeDateTime(2026, 12, 13, 14, 5, 0);
};

}  // namespace mv::test
