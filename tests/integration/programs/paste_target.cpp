// A stand-in for the user's editor: one focused text field in its own process. Prints
// "READY" once it has the keyboard focus and "TEXT <base64 of the UTF-8 text>" whenever its
// text changes.
#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

void say(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Swallows the paste keys, as a window that does not paste would.
class IgnorePaste : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier)) return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

class SlowPaste : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier)) QThread::msleep(800);
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPlainTextEdit editor;
  editor.setWindowTitle(QStringLiteral("paste target"));
  editor.setGeometry(0, 0, 600, 300);
  // --record FILE: the text is also written into FILE at every change.
  const QStringList args = app.arguments();
  const qsizetype record_at = args.indexOf(QStringLiteral("--record"));
  const QString record = record_at >= 0 && record_at + 1 < args.size() ? args[record_at + 1] : QString();
  QObject::connect(&editor, &QPlainTextEdit::textChanged, [&] {
    say("TEXT " + editor.toPlainText().toUtf8().toBase64());
    if (!record.isEmpty()) {
      QSaveFile file(record);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(editor.toPlainText().toUtf8());
        file.commit();
      }
    }
  });
  SlowPaste slow;
  if (app.arguments().contains(QStringLiteral("--slow-paste"))) editor.installEventFilter(&slow);
  IgnorePaste ignore;
  if (app.arguments().contains(QStringLiteral("--ignore-paste"))) editor.installEventFilter(&ignore);
  editor.show();
  QTimer poll;
  bool ready = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!editor.isActiveWindow() || !editor.hasFocus()) {
      editor.activateWindow();
      editor.setFocus();
      return;
    }
    if (!ready) {
      ready = true;
      say("READY");
    }
  });
  poll.start(20);
  return app.exec();
}
