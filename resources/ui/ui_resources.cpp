/*
 * Registers the image areas once per process; threads arriving during the first call wait in
 * call_once until all areas are registered.
 */
#include "resources/ui/ui_resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE declares its function at file scope.
static void initAreas() {
  Q_INIT_RESOURCE(dialogs);
  Q_INIT_RESOURCE(update);
  Q_INIT_RESOURCE(main);
  Q_INIT_RESOURCE(browser);
  Q_INIT_RESOURCE(views);
  Q_INIT_RESOURCE(export);
  Q_INIT_RESOURCE(images);
  Q_INIT_RESOURCE(welcome);
  Q_INIT_RESOURCE(help);
}

namespace mv {

void initUiResources() {
  static std::once_flag once;
  std::call_once(once, initAreas);
}

}  // namespace mv
