/*
 * Checks how an element's text becomes a KCStPath and back. ReadFromXML_KTPathRef replaces the
 * target only when the text makes a valid absolute path, and keeps the same reference when the
 * path already matches. Texts that make no path leave a set path alone with no error, but give an
 * empty path eFMIllegalPathRef. WriteToXML_KTPathRef overwrites the element's old text with the
 * path string and returns the element it was given.
 */
#include "foundation/XMLPathRef.h"

#include <gtest/gtest.h>

#include <string>

using kvFM::KCStPath;
using kvXML::CXMLElement;

namespace {

TEST(XMLPathRef, AValidTextReplacesAnEmptyPathAndRereadingChangesNothing) {
    CXMLElement element("pluginFilePath", "/usr/lib/quorl/plugins");
    KCStPath path;
    kvXML::ReadFromXML_KTPathRef(&element, path);
    EXPECT_TRUE(path.IsValid());
    EXPECT_EQ(path.GetError(), eNoErr);
    EXPECT_EQ(path.GetPathString(), "/usr/lib/quorl/plugins");

    // The reference pointer is kept so the second read can show that a text equal to the current
    // path does not build a new reference.
    KTPathType* const before = path.GetPathRef();
    kvXML::ReadFromXML_KTPathRef(&element, path);
    EXPECT_EQ(path.GetPathRef(), before) << "the same path leaves the reference alone";
}

TEST(XMLPathRef, TextsThatMakeNoPathLeaveThePathAsItWas) {
    // ("/a|b" names a file like any other: only NUL and '/' are not part of
    // a name.)
    const std::string tooLong = "/" + std::string(5000, 'x');
    // The three texts are empty, relative (no leading slash) and 5,001 characters long. Each is
    // run against a set path and then against an empty one.
    for (const std::string& text : {std::string(), std::string("relative/folder"), tooLong}) {
        SCOPED_TRACE(text.substr(0, 20));
        CXMLElement element("pluginFilePath", text.c_str());
        KCStPath path("/opt/plugins");
        kvXML::ReadFromXML_KTPathRef(&element, path);
        EXPECT_EQ(path.GetPathString(), "/opt/plugins");
        EXPECT_EQ(path.GetError(), eNoErr);

        KCStPath empty;
        kvXML::ReadFromXML_KTPathRef(&element, empty);
        EXPECT_FALSE(empty.IsValid());
        EXPECT_EQ(empty.GetError(), eFMIllegalPathRef);
    }
}

TEST(XMLPathRef, AWrittenPathReadsBackEqualAndReplacesADifferentOne) {
    const KCStPath original("/home/user/Quorl Plugins/DulmAudioDSP.so");
    CXMLElement element("pluginFilePath", "old text");
    EXPECT_EQ(kvXML::WriteToXML_KTPathRef(original, &element), &element);
    EXPECT_EQ(element.text, "/home/user/Quorl Plugins/DulmAudioDSP.so");

    KCStPath other("/somewhere/else");
    kvXML::ReadFromXML_KTPathRef(&element, other);
    EXPECT_TRUE(other == original);
    // Equal paths, yet distinct references: reading copies the path into the target instead of
    // sharing the written path's reference.
    EXPECT_NE(other.GetPathRef(), original.GetPathRef()) << "the target holds its own copy";
}

} // namespace
