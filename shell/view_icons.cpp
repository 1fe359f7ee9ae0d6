/*
 * Icons are created on first request and kept in a child object of the application, which is found
 * again by its object name.
 */
#include "shell/view_icons.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>

#include "resources/ui/ui_resources.h"

namespace {

// Lives as long as the application: icons must not outlive it.
class IconCache : public QObject {
public:
  using QObject::QObject;
  QHash<QString, QIcon> Icons;
};

}  // namespace

QIcon ViewIcon(const QString& Name) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return {};
  // IconCache has no Q_OBJECT macro, so the search is for a plain QObject and the name justifies
  // the cast.
  auto* cache = static_cast<IconCache*>(app->findChild<QObject*>(QStringLiteral("mvViewIcons"), Qt::FindDirectChildrenOnly));
  if (!cache) {
    mv::initUiResources();
    cache = new IconCache(app);
    cache->setObjectName(QStringLiteral("mvViewIcons"));
  }
  auto it = cache->Icons.find(Name);
  if (it == cache->Icons.end()) it = cache->Icons.insert(Name, QIcon(":/views/" + Name + ".png"));
  return *it;
}
