#pragma once
// The system helpers that touch windows: bringing a window to the front, the
// folder browser, texts shortened to a width, and the path of a tree node.
// Main thread only.

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace mv {

// The application's main window (none until the shell sets it).
void setMainForm(QWidget* form);
QWidget* mainForm();

}  // namespace mv

// Restores a minimised window and brings it to the front; true when it is the
// active window afterwards.
bool ForceForegroundWindow(QWidget* Window);

// Lets the user pick a folder; Path is its path, or empty when cancelled.
void BrowseForFolder(const QString& Title, int Flags, QString& Path);

// Text shortened in the middle ("left..right") to fit Rect's width.
QString FitPathToWidth(const QFontMetrics& Canvas, const QString& Text, const QRect& Rect);
// Text shortened at its end ("text..") to fit Rect's width.
QString FitTextToWidth(const QFontMetrics& Canvas, const QString& Text, const QRect& Rect);

namespace mv {

using TextWidth = std::function<int(const QString&)>;
QString fitPathToWidth(const TextWidth& width, const QString& text, int limit);
QString fitTextToWidth(const TextWidth& width, const QString& text, int limit);

}  // namespace mv

// The captions from the top of the tree down to Node joined with "/"; a node
// with children ends with "/". A node without a caption record gives empty
// text. The caption is the node's data under CaptionRole.
std::u16string TreeNodePath(const QAbstractItemModel* Tree, const QModelIndex& Node,
                            int CaptionRole = Qt::DisplayRole);
