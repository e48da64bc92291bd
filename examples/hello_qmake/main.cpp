// Appends a line to the text in file 1 in one commit, then reads the file back twice: as a
// whole file through the file-level library and through the store's own function SramApp_Size.
// On a PC it runs over the simulated QuorApi, which must be on the loader's search path (set
// QUORSIM_IMAGE to keep XRAM in a file between runs).
#include <QByteArray>

#include <cstdio>

#include <files/sramfiles.h>
#include <sramapp/sramapp.h>

namespace {

constexpr quint32 store_id = 43;
constexpr int text_file = 1;

int fail(const QString& message)
{
    std::fprintf(stderr, "hello_qmake: %s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main()
{
    sramfiles::Error error = sramfiles::mount(store_id);
    if (error.code() == SRAMAPP_E_UNFORMATTED)
        error = sramfiles::format(store_id);
    if (error.isError())
        return fail(error.message());

    QByteArray text;
    error = sramfiles::readFile(text_file, &text);
    if (error.isError())
        return fail(error.message());
    text += "built with qmake\n";
    error = sramfiles::writeFile(text_file, text);
    if (error.isError())
        return fail(error.message());
    const sramfiles::CommitResult committed = sramfiles::commit();
    if (!committed.isCommitted())
        return fail(committed.message());

    QByteArray back;
    error = sramfiles::readFile(text_file, &back);
    if (error.isError())
        return fail(error.message());
    std::printf("file %d holds %u bytes, %d lines\n", text_file, SramApp_Size(text_file),
                static_cast<int>(back.count('\n')));
    return back == text ? 0 : 1;
}
