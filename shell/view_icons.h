#pragma once
// The project window views' icons, read from ":/views/<name>.png" once each.

#include <QIcon>
#include <QString>

QIcon ViewIcon(const QString& Name);
