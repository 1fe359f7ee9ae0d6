#include "shell/browser_page.h"

#include <gtest/gtest.h>

namespace {

// The views are drawn in software exactly when the engine draws without the
// GPU and the environment chose no renderer of its own.
TEST(ViewRenderer, SoftwareWhenTheEngineHasNoGpuAndNoRendererWasChosen) {
  struct Case {
    const char* name;
    QStringList arguments;
    QByteArray flags, quick, rhi;
    bool software;
  };
  const QStringList program{"mirravane"};
  const Case cases[] = {
      {"no flags", program, "", "", "", false},
      {"flag alone", program, "--disable-gpu", "", "", true},
      {"flag among others", program, "--no-sandbox  --disable-gpu --lang=de", "", "", true},
      {"a longer flag only", program, "--disable-gpu-compositing", "", "", false},
      {"flag as an argument", {"mirravane", "--disable-gpu", "/x.mrv"}, "", "", "", true},
      {"a backend chosen", program, "--disable-gpu", "rhi", "", false},
      {"an RHI chosen", program, "--disable-gpu", "", "opengl", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mv::browse::SoftwareViews(c.arguments, c.flags, c.quick, c.rhi), c.software) << c.name;
}

}  // namespace
