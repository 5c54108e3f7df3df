// The Qt headers the desktop display uses. Include this before any other Qt header.
//
// Qt's native-interface header declares X11's Display type at global scope, which is the name
// of our display seam. Nothing of ours uses Qt's native interfaces, so that header is left out.
#pragma once

#define QGUIAPPLICATION_PLATFORM_H

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSplashScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
