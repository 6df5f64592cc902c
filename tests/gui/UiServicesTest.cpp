// The services every window shares: CR LF edit boxes, typing limits, passwords, paths, file
// filters and the compiled-in sounds.

#include "GuiTestSupport.h"

#include "platform/ui/Sound.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>

#include <set>

namespace lockwarden::test {
namespace {

TEST(EditTextTest, BoxesDeliverCrLfWhateverTheyWereGiven) {
    struct Case {
        std::string shown;
        QString displayed;
        std::string read;
    };
    const Case cases[] = {
        {"", "", ""},
        {"one\r\ntwo\r\n", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"unix\nbreaks", "unix\nbreaks", "unix\r\nbreaks"},
        // Qt's plain text shows a plain space; the bytes read keep the no-break space.
        {"no-break\xc2\xa0space", "no-break space", "no-break\xc2\xa0space"},
    };
    QPlainTextEdit box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ShowCrLf(&box, c.shown);
        EXPECT_EQ(box.toPlainText(), c.displayed);
        EXPECT_EQ(ReadCrLf(&box), c.read);
    }
}

TEST(EditTextTest, TypingLimitCutsWhatIsPastedButNotWhatIsShown) {
    QPlainTextEdit box;
    LimitCharacters(&box, 10);
    box.insertPlainText("abcd\nefghijklmnop");  // the line break counts as CR LF
    EXPECT_EQ(ReadCrLf(&box), "abcd\r\nefgh");
    box.insertPlainText("more");
    EXPECT_EQ(ReadCrLf(&box), "abcd\r\nefgh");

    const std::string result(50, 'R');
    ShowCrLf(&box, result);
    EXPECT_EQ(ReadCrLf(&box), result);
}

TEST(EditTextTest, PasswordsAreTheFirst55CharactersInUtf8) {
    struct Case {
        QString typed;
        std::string used;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {QString(56, u'a'), std::string(55, 'a')},
        {QString(56, QChar(0x00e9)), [] {
             std::string s;
             for (int i = 0; i < 55; ++i) s += "\xc3\xa9";
             return s;
         }()},
    };
    QLineEdit field;
    field.setMaxLength(56);
    for (const Case& c : cases) {
        field.setText(c.typed);
        WipedString password;
        ReadPassword(&field, password);
        EXPECT_EQ(password.get(), c.used);
    }
}

// Messages name a typed path from the root, so the user knows which file is meant wherever the
// program was started.
TEST(EditTextTest, FullPathNamesATypedPathFromTheRoot) {
    const QString here = TextFromPath(std::filesystem::current_path());
    EXPECT_EQ(FullPath("notes.txt"), here + "/notes.txt");
    EXPECT_EQ(FullPath("sub dir/notes.txt"), here + "/sub dir/notes.txt");
    EXPECT_EQ(FullPath("/srv/data/notes.txt"), "/srv/data/notes.txt");
}

TEST(EditTextTest, PathsKeepTheirBytes) {
    const QString text = QString::fromUtf8("/tmp/caf\xc3\xa9 folder/Report.LWD");
    const std::filesystem::path path = PathFromText(text);
    EXPECT_EQ(path.native(), "/tmp/caf\xc3\xa9 folder/Report.LWD");
    EXPECT_EQ(TextFromPath(path), text);
}

// The real box, not the scripted one: what a user meets when pressing a key.
class RealMessageBoxTest : public testing::Test {
protected:
    // Runs `act` on the box once it is up, then lets the box end however `act` ended it.
    static void WhenShown(std::function<void(QMessageBox&)> act) {
        QTimer::singleShot(0, [act = std::move(act)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                ADD_FAILURE() << "no message box is up";
                return;
            }
            act(*box);
            // A key that did not end the box must not hang the test.
            if (box->isVisible()) box->done(QMessageBox::Cancel);
        });
    }
};

TEST_F(RealMessageBoxTest, EnterAndEscapeAnswerNo) {
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        WhenShown([key](QMessageBox& box) {
            QTest::keyClick(&box, static_cast<Qt::Key>(key));
        });
        EXPECT_FALSE(MessageBox::Ask(nullptr, "Wipe folder", "Are you sure you want to wipe ?"));
    }
    WhenShown([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(MessageBox::Ask(nullptr, "File wipe", "Are you sure ?"));
}

TEST_F(RealMessageBoxTest, BoxesAreWideEnoughForTheirTitles) {
    const QString title = QStringLiteral("Error decrypting folder files, with a long title");
    int width = 0;
    int titleWidth = 0;
    WhenShown([&](QMessageBox& box) {
        width = box.width();
        QFont bold = box.font();
        bold.setBold(true);
        titleWidth = QFontMetrics(bold).horizontalAdvance(title);
        box.done(QMessageBox::Ok);
    });
    MessageBox::Warning(nullptr, title, QStringLiteral("Short."));
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(width, titleWidth);
}

TEST(FileChooserTest, FiltersBecomeQtNameFilters) {
    struct Case {
        FileFilter filter;
        QString qt;
    };
    const Case cases[] = {
        {{"All Files (*.*)", "*.*"}, "All Files (*)"},
        {{"Encrypted files (*.lwd)", "*.lwd"}, "Encrypted files (*.lwd)"},
        {{"Private Keys", "*.kpriv"}, "Private Keys (*.kpriv)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QtNameFilter(c.filter), c.qt);
    }
}

TEST(SoundTest, ThirteenDistinctWaveSoundsAreCompiledIn) {
    std::set<QByteArray> sounds;
    for (int number = kFirstSound; number <= kLastSound; ++number) {
        SCOPED_TRACE(number);
        const auto resource = SoundResource(number);
        ASSERT_TRUE(resource.has_value());
        QFile file(*resource);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 44);
        EXPECT_EQ(bytes.left(4), "RIFF");
        EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(bytes.at(20), 1);  // PCM
        sounds.insert(bytes);
    }
    EXPECT_EQ(sounds.size(), 13u);
    EXPECT_FALSE(SoundResource(kFirstSound - 1).has_value());
    EXPECT_FALSE(SoundResource(kLastSound + 1).has_value());
}

}  // namespace
}  // namespace lockwarden::test
