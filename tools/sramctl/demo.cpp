// The demo: the store's story on a temporary image, a power cut in the middle of a commit
// included. Each step says what it does and what it found.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <vector>

#include "files/sramfiles.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/simulator_loader.h"

namespace sramctl {
namespace {

QByteArray repeated(const QByteArray& line, int times)
{
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += line + " " + QByteArray::number(i) + "\n";
    return text;
}

// Tells the demo's steps into the outcome and checks the store's answers on the way. It keeps a
// reference to the outcome, which must outlive it.
class Story {
public:
    explicit Story(Outcome& outcome)
        : outcome_(outcome)
    {
    }

    void say(const QString& text)
    {
        outcome_.lines << text;
        steps_.append(text);
        // The outcome holds a copy of the array, so it is stored again after each step; a story
        // that ends in a Failure keeps the steps told so far.
        outcome_.data["steps"] = steps_;
    }

    void expect_ok(const sramfiles::Error& error, const QString& what)
    {
        if (error.isError())
            throw Failure{exit_failed, what + ": " + describe(error.code()),
                          static_cast<qint64>(error.code()), QJsonValue::Null};
    }

    // Writes the files from position `first` on, where the position is also the index in the
    // store. Nothing is committed here.
    void write(const std::vector<QByteArray>& files, std::size_t first)
    {
        for (std::size_t i = first; i < files.size(); ++i)
            expect_ok(sramfiles::writeFile(static_cast<int>(i), files[i]), "write");
    }

    // Reads the files back and compares them in full. A difference is told as a step before the
    // Failure ends the story.
    void show_files(const std::vector<QByteArray>& expected)
    {
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            QByteArray actual;
            expect_ok(sramfiles::readFile(static_cast<int>(i), &actual), "read");
            const bool same = actual == expected[i];
            say("    file " + QString::number(i) + ": " + QString::number(actual.size()) +
                " bytes, " + (same ? "as expected" : "DIFFERENT from what was expected"));
            if (!same)
                throw Failure{exit_failed,
                              "file " + QString::number(i) + " does not hold what it should",
                              QJsonValue::Null, QJsonValue::Null};
        }
    }

private:
    Outcome& outcome_;
    QJsonArray steps_;
};

}  // namespace

void command_demo(const Invocation& invocation, Outcome& outcome)
{
    outcome.data["store_id"] = static_cast<qint64>(invocation.store_id);
    // Starts out false and turns true at the very end, so any Failure in between leaves it false.
    outcome.data["survived"] = false;
    load_simulator();
    QTemporaryDir directory;
    if (!directory.isValid())
        throw Failure{exit_failed, "cannot make a temporary folder: " + directory.errorString(),
                      QJsonValue::Null, QJsonValue::Null};
    const QString image = QDir::toNativeSeparators(directory.filePath("xram.img"));
    outcome.data["image"] = image;
    if (quorsim_use_image(QFile::encodeName(image).constData(), 0) != 0)
        throw Failure{exit_failed, "cannot use the image: " + QString(quorsim_last_error()),
                      QJsonValue::Null, QJsonValue::Null};
    // The image is let go of before its folder is removed, however the story ends.
    struct ImageInUse {
        // Locals are destroyed in reverse order, so this object has to be declared after
        // `directory` to act before the folder goes.
        ~ImageInUse() { quorsim_use_image(nullptr, 0); }
    } image_in_use;
    const std::uint32_t store_id = invocation.store_id;
    const std::uint32_t limit = sramapp::slot_count;
    Story story(outcome);

    story.say("1. A fresh image, " + image + ", formatted with store id " +
              QString::number(store_id) + ".");
    story.expect_ok(sramfiles::format(store_id, limit), "format");

    const std::vector<QByteArray> committed{repeated("first file, line", 40),
                                            repeated("second file, line", 150),
                                            "third file, short\n"};
    story.say("2. Three files written sector by sector and committed.");
    story.write(committed, 0);
    story.expect_ok(sramfiles::commit().error(), "commit");
    story.show_files(committed);

    // File 0 keeps its committed contents. It is not written again, but stands here so that
    // show_files can check it with the others.
    const std::vector<QByteArray> updated{committed[0],
                                          repeated("second file, new version, line", 200),
                                          repeated("third file, now longer, line", 60)};
    story.say("3. An update of files 1 and 2: their new sectors go to free sectors, "
              "copy-on-write.");
    story.say("   The power fails in the middle of the commit's directory write.");
    std::uint64_t sector_bytes = 0;
    for (std::uint32_t i = 1; i < updated.size(); ++i)
        sector_bytes += static_cast<std::uint64_t>(updated[i].size());
    // The budget is the bytes of both new files plus half a directory. File 1 has 6890 bytes and
    // file 2 has 1910, so the power goes after 8800 bytes and half of the directory write.
    // Changing what is written between here and the commit moves the cut.
    quorsim_cut_power_after(sector_bytes + sramapp::directory_length / 2);
    story.write(updated, 1);
    // The error is told and not passed to expect_ok, because it is the expected result. Had the
    // commit gone through, the comparison with the old contents in step 4 would fail.
    const sramfiles::CommitResult interrupted = sramfiles::commit();
    story.say("   The commit returned " + QString::number(interrupted.error().code()) + ": " +
              meaning(interrupted.error().code()) + ".");

    story.say("4. Power back, the store mounted again: every file reads as last committed.");
    quorsim_restore_power();
    // Mounting again makes the library take its state from the image, not from what it held when
    // the power failed.
    story.expect_ok(sramfiles::mount(store_id, limit), "mount after the power cut");
    story.show_files(committed);

    story.say("5. The update done again, and committed.");
    story.write(updated, 1);
    story.expect_ok(sramfiles::commit().error(), "commit");
    // Mounted anew before the comparison, so that the files are read by the directory that the
    // commit left in the image.
    story.expect_ok(sramfiles::mount(store_id, limit), "mount");
    story.show_files(updated);
    story.say("The store survived the power cut: no committed byte was lost.");
    outcome.data["survived"] = true;
    outcome.message = "no committed byte was lost";
}

}  // namespace sramctl
