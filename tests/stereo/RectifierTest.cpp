/*
 * Drives the Rectifier through RectifierHarness and checks several things: where its stereo
 * calibration comes from (calibration file, FOV file or database rows), how frame sizes become
 * input sizes, working sizes and matching regions, how matchers are built and their settings
 * brought into range, row-shift correction, turbo-mode masking and WLS filtering. Frames are
 * rendered from a synthetic StereoRig, so the depth found on the empty floor can be compared with
 * the rig's ceiling height. The fixture sends debug output to a string stream so that tests can
 * assert on messages. Cases that need a fresh device build their own Device and harness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "params/BasicParam.h"
#include "params/ParamGroupLoader.h"
#include "params/ParamText.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/RectifierHarness.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ParamTableElement::BasicParam;
using stereoSim::SceneScript;
using stereoSim::StereoRig;
using stereoSim::StereoSceneRenderer;
using testsupport::RectifierHarness;

namespace {

// These are the nine calibration rows: Device writes each one empty, and the complete-rows cases
// fill each one from the database rig.
const char* const calibrationRows[] = {"leftIntrinsic",   "rightIntrinsic",          "leftDistortion",
                                       "rightDistortion", "scaledLeftRrect",         "scaledLeftIntrinsicRect",
                                       "scaledRightRrect", "scaledRightIntrinsicRect", "Q"};

// All rig settings keep their defaults except the baseline.
StereoRig rigWithBaseline(double baseline)
{
    StereoRig::Settings settings;
    settings.baseline = baseline;
    return StereoRig(settings);
}

// The rig of the calibration file and another one for the database, told
// apart by Q(3, 2) = 1 / baseline.
const StereoRig& fileRig()
{
    // The rig is built on the first call and kept for the whole process, so every test and case
    // sees the same rig.
    static const StereoRig rig = rigWithBaseline(0.15);
    return rig;
}
const StereoRig& databaseRig()
{
    static const StereoRig rig = rigWithBaseline(0.25);
    return rig;
}

// A frame of the empty floor seen by the file's rig, rendered once per size.
const cv::Mat& floorFrame(cv::Size size = {640, 240})
{
    // Rendered frames are cached by width and height, and the returned reference stays valid
    // because std::map nodes never move; an empty Mat marks a size that has not been rendered yet.
    static std::map<std::pair<int, int>, cv::Mat> frames;
    cv::Mat& frame = frames[{size.width, size.height}];
    if (frame.empty()) {
        StereoSceneRenderer::Settings settings;
        settings.frameSize = size;
        frame = StereoSceneRenderer(fileRig(), settings, 5).render(SceneScript::named("empty", 5), 0.5, 0);
    }
    return frame;
}

// The far corners are inclusive (x + width - 1), so boxing the polygon gives r back; for example
// {40, 30, 80, 60} gives (40, 30), (119, 30), (119, 89), (40, 89).
std::vector<cv::Point> rectangle(const cv::Rect& r)
{
    return {{r.x, r.y}, {r.x + r.width - 1, r.y}, {r.x + r.width - 1, r.y + r.height - 1}, {r.x, r.y + r.height - 1}};
}

// Overlapping matches are counted because each search restarts one character after the previous
// hit; "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A device root: the param table with the calibration and 3-D line rows (as
// the catalogue load leaves them: the calibration rows empty) and the
// project folder.
struct Device {
    // Runs after root and db are built, because members are initialised in declaration order.
    Device()
    {
        for (const char* name : calibrationRows)
            db.put(name, "");
        db.put("InLine3D", "0.5,0.5|1,1");
        db.put("OutLine3D", "0.5,1|1,1.5");
        // Creates the calibration file's folder, so cases can write the file with plain streams or
        // FileStorage.
        std::filesystem::create_directories(std::filesystem::path(RectifierHarness::calibrationFile()).parent_path());
    }
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
};

class RectifierTest : public ::testing::Test {
protected:
    // Every test runs as a non-development host, with debug output captured in console; the
    // destructor undoes both.
    RectifierTest()
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    ~RectifierTest() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Returns everything logged since the last call and empties the stream, so each check sees
    // only newer messages.
    std::string messages()
    {
        std::string text = console.str();
        console.str("");
        return text;
    }

    // Reloads only the harness's calibration group from the device database, the way a later start
    // reads rows written by an earlier init.
    void refresh() { sqlDatabase::ParamTableElement::ParamGroupLoader({&h.calibration}).load(device.db.path()); }

    // A missing row is parsed as empty text.
    cv::Mat storedMatrix(const std::string& name)
    {
        cv::Mat m;
        sqlDatabase::ParamTableElement::parseMatrix(m, device.db.value(name).value_or(""));
        return m;
    }

    // A calibrated rectifier with the default rig's file (index 10).
    std::unique_ptr<Rectifier> calibratedRectifier()
    {
        // Writes the file rig's calibration with set 10 and records lens 10 before the rectifier
        // is made.
        RectifierHarness::writeRigFiles(fileRig(), {10}, 10);
        auto rect = h.make();
        rect->init();
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
        // that return void.
        EXPECT_TRUE(rect->isCalibrated());
        return rect;
    }

    std::ostringstream console;
    Device device;
    RectifierHarness h;
};

}

TEST_F(RectifierTest, CalibrationComesFromTheFileOrTheDatabaseAsTheLensAndRowsSay)
{
    // Kinds of calibration file: none at all; set 10 only; sets 10 and 12; XML cut off
    // mid-element; or set 10 with its first node, the Q node, written as a string.
    enum class File { none, index10, index10and12, unparsable, textQ };
    // incomplete leaves the rows empty as Device writes them; complete fills them from the
    // database rig; malformed fills them but gives Q a 3 x 3 shape.
    enum class Rows { incomplete, complete, malformed };
    enum class Source { file, database, none };
    struct Case {
        const char* situation;
        File file;
        std::optional<int> fovFile;  // nullopt: no FOV file
        // The lens the harness reports at init; fovFile is the lens recorded on disk, so the two
        // differ when the lens has changed.
        int fovIndex;
        Rows rows;
        Source expected;
        // A text listed n times must appear at least n times in the console; never lists texts
        // that must not appear at all.
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    // This message is listed twice for the incomplete-rows case, so that case needs it logged at
    // least twice.
    const std::string missing12 = "rectifier xml parameter for fov 12 is missing, please recalibrate with latest "
                                  "calibration tool";
    const std::string notAvailable = "FOV select function is not available in this counter, please recalibration "
                                     "this counter with latest calibration tool";
    // For example, the second case has a file holding only set 10, a FOV file saying 10 and a lens
    // of 12: the file lacks set 12, the complete rows win, and "FOV select" must not be logged.
    const Case cases[] = {
        {"first start: no FOV file, the file holds the lens", File::index10, std::nullopt, 10, Rows::incomplete,
         Source::file, {"\nusing fov calibration parameter\n", "FOV select: 10\n"}, {"database calibration"}},
        {"lens changed, the file lacks its set, rows complete", File::index10, 10, 12, Rows::complete,
         Source::database, {missing12 + "\n", "\nusing database calibration parameter\n"}, {"FOV select"}},
        {"lens changed, the file lacks its set, rows incomplete", File::index10, 10, 12, Rows::incomplete,
         Source::none, {missing12, missing12}, {"using"}},
        {"same lens, rows complete: the file is not consulted", File::index10and12, 12, 12, Rows::complete,
         Source::database, {"using database calibration parameter"}, {"FOV select", "missing"}},
        {"same lens, rows incomplete", File::index10, 10, 10, Rows::incomplete, Source::file, {"FOV select: 10"},
         {"database calibration"}},
        {"no calibration file, rows complete", File::none, 10, 10, Rows::complete, Source::database,
         {"using database calibration parameter"}, {"FOV select"}},
        {"no calibration file, rows incomplete", File::none, 10, 10, Rows::incomplete, Source::none, {}, {"using"}},
        {"unparsable calibration file, rows complete", File::unparsable, std::nullopt, 10, Rows::complete,
         Source::database, {"cannot be parsed", "using database calibration parameter"}, {"FOV select"}},
        {"a node that is not a matrix", File::textQ, std::nullopt, 10, Rows::incomplete, Source::none,
         {"FOV select: 10", notAvailable + "\n", "node scaled_Q is not a matrix"}, {"using database"}},
        {"malformed rows repaired from the file", File::index10, 10, 10, Rows::malformed, Source::file,
         {"Database calibration parameter is not usable: Q is 3 x 3, expected 4 x 4", "FOV select: 10"},
         {"using database"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // A fresh Device gives each case its own temporary root, rows and files, so no case sees
        // another case's calibration.
        Device caseDevice;
        const testsupport::ParamDatabase& caseDb = caseDevice.db;
        RectifierHarness harness;
        harness.fovIndex = c.fovIndex;
        switch (c.file) {
        case File::none:
            break;
        case File::index10:
            fileRig().writeCalibrationFile(RectifierHarness::calibrationFile(), {10});
            break;
        case File::index10and12:
            fileRig().writeCalibrationFile(RectifierHarness::calibrationFile(), {10, 12});
            break;
        case File::unparsable: {
            std::ofstream out(RectifierHarness::calibrationFile());
            // The document stops inside the rows element, so parsing fails and only the database
            // can calibrate.
            out << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<scaled_Q type_id=\"opencv-matrix\"><rows>4";
            break;
        }
        case File::textQ: {
            const auto set = fileRig().calibrationSet(10);
            cv::FileStorage fs(RectifierHarness::calibrationFile(), cv::FileStorage::WRITE);
            const auto names = StereoCalibrationSet::nodeNames(10);
            // names[0] receives text instead of Q, while the other eight nodes hold the set's real
            // matrices.
            fs << names[0] << "not a matrix" << names[1] << set.leftIntrinsic << names[2] << set.leftDistortion
               << names[3] << set.leftRrect << names[4] << set.leftIntrinsicRect << names[5] << set.rightIntrinsic
               << names[6] << set.rightDistortion << names[7] << set.rightRrect << names[8] << set.rightIntrinsicRect;
            break;
        }
        }
        // With nullopt no FOV file exists, which is the first-start situation.
        if (c.fovFile)
            StereoRig::writeFovFile(RectifierHarness::fovFile(), *c.fovFile);
        if (c.rows != Rows::incomplete) {
            const StereoRig::CalibrationSet set = databaseRig().calibrationSet(c.fovIndex);
            // The rows hold camera matrices at 320 x 240, twice the set's size, so the whole
            // matrix is doubled and then its (2, 2) entry is put back to 1.
            cv::Mat k = set.leftIntrinsic * 2.0;
            k.at<double>(2, 2) = 1.0;
            for (const auto& [name, value] :
                 std::vector<std::pair<std::string, cv::Mat>>{{"leftIntrinsic", k},
                                                              {"rightIntrinsic", k},
                                                              {"leftDistortion", set.leftDistortion},
                                                              {"rightDistortion", set.rightDistortion},
                                                              {"scaledLeftRrect", set.leftRrect},
                                                              {"scaledLeftIntrinsicRect", set.leftIntrinsicRect},
                                                              {"scaledRightRrect", set.rightRrect},
                                                              {"scaledRightIntrinsicRect", set.rightIntrinsicRect},
                                                              {"Q", set.Q}})
                BasicParam::set(value, name);
            // Written after the other rows, so the set is complete except that Q has the wrong
            // shape.
            if (c.rows == Rows::malformed)
                BasicParam::set(cv::Mat(cv::Mat::eye(3, 3, CV_64F)), "Q");
            sqlDatabase::ParamTableElement::ParamGroupLoader({&harness.calibration}).load(caseDb.path());
            // The later checks assume full rows, so the case stops here if the load did not
            // complete.
            ASSERT_TRUE(harness.calibration.getLoadComplete());
        }
        // A snapshot of the row before init ("?" when absent), so the case can later show the rows
        // were left unwritten.
        const std::string rowsBefore = caseDb.value("leftIntrinsic").value_or("?");
        // Drops setup messages, so says and never apply only to init.
        console.str("");

        auto rect = harness.make();
        rect->init();
        const std::string said = messages();
        for (const std::string& text : c.says)
            EXPECT_GE(count(said, text), std::count(c.says.begin(), c.says.end(), text))
                << "missing: " << text << "\nconsole:\n" << said;
        for (const std::string& text : c.never)
            EXPECT_EQ(std::string::npos, said.find(text)) << "unexpected: " << text << "\nconsole:\n" << said;
        // With neither a file nor rows, init must log nothing at all.
        if (c.file == File::none && c.rows == Rows::incomplete)
            EXPECT_EQ("", said) << "no calibration at all is silent";

        EXPECT_EQ(c.expected != Source::none, rect->isCalibrated());
        if (c.expected != Source::none) {
            // Q(3, 2) tells the two rigs apart, so it shows which source was used.
            const double expectedQ32 = (c.expected == Source::file ? fileRig() : databaseRig())
                                           .calibrationSet(c.fovIndex)
                                           .Q.at<double>(3, 2);
            EXPECT_NEAR(expectedQ32, rect->getCalibration().Q.at<double>(3, 2), 1e-9);
        }

        const bool copied = c.expected == Source::file;
        if (copied) {
            // The file set went into the rows (camera matrices at 320 x 240),
            // the 3-D lines were emptied and the FOV file records the lens.
            const auto fileSet = fileRig().calibrationSet(c.fovIndex);
            cv::Mat stored;
            sqlDatabase::ParamTableElement::parseMatrix(stored, caseDb.value("leftIntrinsic").value_or(""));
            ASSERT_EQ(cv::Size(3, 3), stored.size());
            // The file set is stored at twice its size: focal length and principal point double,
            // as with the rows written above.
            EXPECT_NEAR(2 * fileSet.leftIntrinsic.at<double>(0, 0), stored.at<double>(0, 0), 1e-9);
            EXPECT_NEAR(2 * fileSet.leftIntrinsic.at<double>(0, 2), stored.at<double>(0, 2), 1e-9);
            EXPECT_EQ(1.0, stored.at<double>(2, 2));
            sqlDatabase::ParamTableElement::parseMatrix(stored, caseDb.value("Q").value_or(""));
            EXPECT_NEAR(fileSet.Q.at<double>(3, 2), stored.at<double>(3, 2), 1e-9);
            // Device set both 3-D lines to non-empty values, so empty text shows that the copy
            // cleared them.
            EXPECT_EQ("", caseDb.value("InLine3D").value_or("?"));
            EXPECT_EQ("", caseDb.value("OutLine3D").value_or("?"));
            EXPECT_EQ(std::to_string(c.fovIndex) + "\n", caseDevice.root.readFile(Rectifier::fovDevicePath));
        } else {
            // With no copy, the leftIntrinsic text and the 3-D line stay exactly as they were
            // before init.
            EXPECT_EQ(rowsBefore, caseDb.value("leftIntrinsic").value_or("?")) << "rows not written";
            EXPECT_EQ("0.5,0.5|1,1", caseDb.value("InLine3D").value_or("?"));
        }
    }
}

TEST_F(RectifierTest, CopiedFileSetIsCorrectedOnlyFromTheNextStart)
{
    // A file whose Q puts the principal point off the image centre.
    const StereoRig& rig = fileRig();
    // No sets are written and no FOV file; the calibration file itself is written in the block
    // below.
    RectifierHarness::writeRigFiles(rig, {}, std::nullopt);
    {
        const auto set = rig.calibrationSet(10);
        cv::Mat Q = set.Q.clone();
        // Moves the principal point off the -80, -60 that the correction aims for.
        Q.at<double>(0, 3) = -79.5;
        Q.at<double>(1, 3) = -61.2;
        // FileStorage flushes and closes when fs leaves the block, so the file is complete before
        // the rectifier is made.
        cv::FileStorage fs(RectifierHarness::calibrationFile(), cv::FileStorage::WRITE);
        const auto names = StereoCalibrationSet::nodeNames(10);
        fs << names[0] << Q << names[1] << set.leftIntrinsic << names[2] << set.leftDistortion << names[3]
           << set.leftRrect << names[4] << set.leftIntrinsicRect << names[5] << set.rightIntrinsic << names[6]
           << set.rightDistortion << names[7] << set.rightRrect << names[8] << set.rightIntrinsicRect;
    }
    h.blockMatching.getQPrincipalPointCorrection() = true;

    auto rect = h.make();
    rect->init();
    ASSERT_TRUE(rect->isCalibrated());
    EXPECT_NE(std::string::npos, messages().find("FOV select: 10"));
    // The first start copies the file set into the rows and uses it exactly as read, without
    // correcting it.
    EXPECT_EQ(-79.5, rect->getCalibration().Q.at<double>(0, 3)) << "the copying start does not correct";
    EXPECT_EQ(-61.2, rect->getCalibration().Q.at<double>(1, 3));

    // Reloading the rows, now complete, makes the next init take the database path, which applies
    // the correction.
    refresh();
    rect->init();
    EXPECT_NE(std::string::npos, messages().find("using database calibration parameter"));
    EXPECT_EQ(-80.0, rect->getCalibration().Q.at<double>(0, 3));
    EXPECT_EQ(-60.0, rect->getCalibration().Q.at<double>(1, 3));
    // The correction changes only the in-memory Q; the stored row keeps the file's value.
    EXPECT_EQ(-79.5, storedMatrix("Q").at<double>(0, 3)) << "the correction is not written back";

    // Without the switch the database set is used as stored.
    h.blockMatching.getQPrincipalPointCorrection() = false;
    // Reinitialising with the switch off reads the uncorrected rows again.
    rect->init();
    EXPECT_EQ(-79.5, rect->getCalibration().Q.at<double>(0, 3));
}

TEST_F(RectifierTest, PrincipalPointCorrectionLeavesQAloneWhenEitherTargetIsHeld)
{
    struct Case {
        double x, y, expectedX, expectedY;
    };
    // Q is corrected only when both entries are off target; if either already equals -80 or -60,
    // both are left as they are.
    for (const Case& c : {Case{-79.5, -61.2, -80, -60}, Case{-80, -61.2, -80, -61.2}, Case{-79.5, -60, -79.5, -60},
                          Case{-80, -60, -80, -60}}) {
        cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
        Q.at<double>(0, 3) = c.x;
        Q.at<double>(1, 3) = c.y;
        Rectifier::correctPrincipalPoint(Q);
        EXPECT_EQ(c.expectedX, Q.at<double>(0, 3)) << c.x << ", " << c.y;
        EXPECT_EQ(c.expectedY, Q.at<double>(1, 3)) << c.x << ", " << c.y;
    }
    cv::Mat small = cv::Mat::eye(3, 3, CV_64F);
    Rectifier::correctPrincipalPoint(small);
    EXPECT_EQ(0, cv::norm(small, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF)) << "a Q of the wrong shape is left alone";
}

TEST_F(RectifierTest, UnwritableFovFileStillFillsTheRowsAndTheNextStartCopiesAgain)
{
    RectifierHarness::writeRigFiles(fileRig(), {10}, std::nullopt);
    // Makes the FOV file path a directory, so writing the file fails while the rows can still be
    // filled.
    std::filesystem::create_directories(RectifierHarness::fovFile());
    auto rect = h.make();
    rect->init();
    EXPECT_TRUE(rect->isCalibrated());
    const std::string said = messages();
    EXPECT_NE(std::string::npos, said.find("FOV file " + RectifierHarness::fovFile() + " cannot be written")) << said;
    // A 4 x 4 Q stored in the rows shows that the copy went through despite the failed FOV write.
    EXPECT_EQ(cv::Size(4, 4), storedMatrix("Q").size());

    refresh();
    rect->init();
    // Without a readable FOV file the next start consults the calibration file again and copies it
    // once more; readFovFile gives 0 for the directory.
    EXPECT_NE(std::string::npos, messages().find("FOV select: 10"));
    EXPECT_EQ(0, Rectifier::readFovFile(RectifierHarness::fovFile()));
}

TEST_F(RectifierTest, SizesAndMatchingRegions)
{
    struct Case {
        const char* what;
        cv::Size frame;
        int maxArea;
        // These regions are in working-image pixels; an empty rect leaves floorSpace unset.
        cv::Rect floorBox;  // empty: no floor polygon
        int block;
        int disparities;
        cv::Size input;
        // 0 means the scale, working size and crop rects are not checked for that case.
        float scale;
        cv::Size working;
        cv::Rect expanded, leftRegion, floorInRegion, rightRegion, floorBoxUsed;
        std::string says;
    };
    const Case cases[] = {
        {"640 x 240", {640, 240}, 19200, {}, 7, 16, {320, 240}, 2.0f, {160, 120}, {}, {}, {}, {}, {0, 0, 160, 120}, ""},
        {"odd width", {641, 240}, 19200, {}, 7, 16, {321, 240}, 0, {}, {}, {}, {}, {}, {}, ""},
        {"device frame", {1920, 720}, 19200, {}, 7, 16, {960, 720}, 6.0f, {160, 120}, {}, {}, {}, {}, {}, ""},
        {"larger MaxArea", {640, 240}, 76800, {}, 7, 16, {320, 240}, 1.0f, {320, 240}, {}, {}, {}, {}, {}, ""},
        // Sizes that are not a whole number of grid areas take the scaled
        // settings' size, which the zones and detector masks are made for.
        {"MaxArea 40000", {640, 240}, 40000, {}, 7, 16, {320, 240}, 240.0f / 169.0f, {226, 169}, {}, {}, {}, {}, {},
         ""},
        {"MaxArea 50000 on a device frame", {1920, 720}, 50000, {}, 7, 16, {960, 720}, 720.0f / 169.0f, {226, 169},
         {}, {}, {}, {}, {}, ""},
        {"MaxArea 691200", {640, 240}, 691200, {}, 7, 16, {320, 240}, 240.0f / 720.0f, {960, 720}, {}, {}, {}, {},
         {}, ""},
        {"MaxArea 0 on the first frame", {640, 240}, 0, {}, 7, 16, {320, 240}, 1.0f, {320, 240}, {}, {}, {}, {}, {},
         ""},
        {"floor box near the left edge", {640, 240}, 19200, {40, 30, 80, 60}, 9, 64, {320, 240}, 2.0f, {160, 120},
         {-28, 26, 152, 68}, {0, 26, 124, 68}, {40, 4, 80, 60}, {160, 26, 124, 68}, {40, 30, 80, 60}, ""},
        {"floor box inside", {640, 240}, 19200, {100, 10, 40, 40}, 9, 16, {320, 240}, 2.0f, {160, 120},
         {80, 6, 64, 48}, {80, 6, 64, 48}, {20, 4, 40, 40}, {240, 6, 64, 48}, {100, 10, 40, 40}, ""},
        {"floor box off the image", {640, 240}, 19200, {200, 150, 20, 20}, 9, 16, {320, 240}, 2.0f, {160, 120},
         {}, {}, {}, {}, {0, 0, 160, 120},
         "Floor box (200, 150, 20, 20) lies off the 160 x 120 working image; matching the whole image"},
        {"floor box partly off the image", {640, 240}, 19200, {150, 100, 40, 40}, 9, 16, {320, 240}, 2.0f,
         {160, 120}, {}, {}, {}, {}, {150, 100, 10, 20},
         "Floor box (150, 100, 40, 40) reaches beyond the 160 x 120 working image; using (150, 100, 10, 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RectifierHarness harness;
        harness.camera.getMaxArea() = c.maxArea;
        harness.blockSize = c.block;
        harness.disparities = c.disparities;
        // A default rect has area 0, so cases without a box leave the harness's floor space unset.
        if (c.floorBox.area() > 0)
            harness.floorSpace = rectangle(c.floorBox);
        auto rect = harness.make();
        rect->init();
        // Cleared after init, so says checks only what prepareSize logs; an empty says always
        // passes, because find of an empty string returns 0.
        console.str("");
        rect->prepareSize(c.frame);
        EXPECT_EQ(c.input, rect->getInputSize());
        if (c.scale > 0) {
            EXPECT_FLOAT_EQ(c.scale, rect->getScale());
            EXPECT_EQ(c.working, rect->getWorkingSize());
            // The crop rect is the left working half and the display crop rect the right one.
            EXPECT_EQ(cv::Rect(cv::Point(), c.working), rect->getCropRect());
            EXPECT_EQ(cv::Rect(cv::Point(c.working.width, 0), c.working), rect->getDisplayCropRect());
        }
        if (c.expanded.area() > 0) {
            EXPECT_EQ(c.expanded, rect->getExpandedRegion());
            EXPECT_EQ(c.leftRegion, rect->getDisparityRoi());
            EXPECT_EQ(c.floorInRegion, rect->getFloorBoxInMatchRegion());
            EXPECT_EQ(c.rightRegion, rect->getRightMatchRegion());
        }
        if (c.floorBoxUsed.area() > 0)
            EXPECT_EQ(c.floorBoxUsed, rect->getFloorBox());
        EXPECT_NE(std::string::npos, console.str().find(c.says)) << console.str();
    }
}

TEST_F(RectifierTest, FloorPolygonThatCannotBeBoxedKeepsThePreviousBox)
{
    bool fail = false;
    RectifierParams params = h.params();
    // The floor space is read through this callable, so flipping fail makes later reads throw.
    params.floorSpace = [&fail]() -> std::vector<cv::Point> {
        if (fail)
            throw std::runtime_error("no polygon");
        return rectangle({100, 10, 40, 40});
    };
    Rectifier rect(params, h.geometry);
    rect.init();
    // The first init boxes the polygon; this checks that the box exists before the failing read.
    EXPECT_TRUE(rect.prepareFloor());
    fail = true;
    // The polygon read now throws, so init logs that the floor is not prepared and the box from
    // the earlier init is kept.
    rect.init();
    EXPECT_NE(std::string::npos, messages().find("prepare Floor is not yet done\n"));
    rect.prepareSize({640, 240});
    EXPECT_EQ(cv::Rect(100, 10, 40, 40), rect.getFloorBox());
}

TEST_F(RectifierTest, RowOffsetBetweenTheHalves)
{
    auto rect = h.make();
    rect->init();
    rect->prepareSize({640, 240});
    // Each half's rows hold twice their row index (and the right half 1 more).
    cv::Mat pair(120, 320, CV_8UC3);
    for (int y = 0; y < 120; ++y) {
        pair(cv::Rect(0, y, 160, 1)).setTo(cv::Scalar::all(2 * y));
        pair(cv::Rect(160, y, 160, 1)).setTo(cv::Scalar::all(2 * y + 1));
    }
    struct Case {
        int shift;
        double leftTop, leftBottom, rightTop, rightBottom;  // grey levels after the shift
        bool message;
    };
    // Shift 3: the left rows 3..119 and the right rows 0..116, each stretched over 120 rows.
    const Case cases[] = {
        {0, 0, 238, 1, 239, false},
        {3, 6, 238, 1, 233, false},
        {-3, 0, 232, 7, 239, false},
        {-11, 0, 238, 1, 239, true},
        {11, 0, 238, 1, 239, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        // The shift is read from the camera settings on each call, so one rectifier serves every
        // case.
        h.camera.getOffShiftY() = c.shift;
        cv::Mat image = pair.clone();
        console.str("");
        rect->offShiftImage(image);
        EXPECT_NEAR(c.leftTop, image.at<cv::Vec3b>(0, 80)[0], 1.0);
        EXPECT_NEAR(c.leftBottom, image.at<cv::Vec3b>(119, 80)[0], 1.0);
        EXPECT_NEAR(c.rightTop, image.at<cv::Vec3b>(0, 240)[0], 1.0);
        EXPECT_NEAR(c.rightBottom, image.at<cv::Vec3b>(119, 240)[0], 1.0);
        EXPECT_EQ(c.message, console.str().find("Image Shift more than 10 pixels, swap counter or correct the "
                                                "database if is wrong value \n") != std::string::npos);
        if (c.message)
            EXPECT_EQ(0, cv::norm(image, pair, cv::NORM_INF));
    }
}

TEST_F(RectifierTest, MatcherFollowsTheMode)
{
    struct Case {
        int sgbmMode;
        int semiGlobal;
        int openCvMode;
    };
    // Mode 0 selects block matching; modes 1 to 4 select the OpenCV semi-global modes, and mode 7
    // falls back to three-way as mode 1 does.
    const Case cases[] = {{0, 0, -1},
                          {1, 1, cv::StereoSGBM::MODE_SGBM_3WAY},
                          {2, 1, cv::StereoSGBM::MODE_SGBM},
                          {3, 1, cv::StereoSGBM::MODE_HH},
                          {4, 1, cv::StereoSGBM::MODE_HH4},
                          {7, 1, cv::StereoSGBM::MODE_SGBM_3WAY}};
    h.blockSize = 5;
    h.disparities = 32;
    h.blockMatching.getMinDisparity() = 2;
    h.blockMatching.getUniquenessRatio() = 7;
    h.blockMatching.getPreFilterCap() = 31;
    h.blockMatching.getSpeckleWindowSize() = 50;
    h.blockMatching.getSpeckleRange() = 3;
    h.blockMatching.getDisp12MaxDiff() = 4;
    h.blockMatching.getTextureThreshold() = 12;
    // One rectifier is reinitialised per case, so init rebuilds the matcher from the current
    // settings each time.
    auto rect = h.make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgbmMode);
        h.blockMatching.getSGBMMode() = c.sgbmMode;
        rect->init();
        ASSERT_EQ(c.semiGlobal, rect->getSemiGlobal());
        if (c.semiGlobal == 0) {
            const auto& bm = rect->getBlockMatcher();
            EXPECT_EQ(5, bm->getBlockSize());
            EXPECT_EQ(31, bm->getPreFilterCap());
            EXPECT_EQ(2, bm->getMinDisparity());
            EXPECT_EQ(32, bm->getNumDisparities());
            EXPECT_EQ(7, bm->getUniquenessRatio());
            EXPECT_EQ(50, bm->getSpeckleWindowSize());
            EXPECT_EQ(3, bm->getSpeckleRange());
            EXPECT_EQ(4, bm->getDisp12MaxDiff());
            EXPECT_EQ(12, bm->getTextureThreshold());
        } else {
            const auto& sgbm = rect->getSemiGlobalMatcher();
            EXPECT_EQ(c.openCvMode, sgbm->getMode());
            // 200 and 800 equal 8 and 32 times the block size squared (5 x 5).
            EXPECT_EQ(200, sgbm->getP1());
            EXPECT_EQ(800, sgbm->getP2());
            EXPECT_EQ(5, sgbm->getBlockSize());
            EXPECT_EQ(2, sgbm->getMinDisparity());
            EXPECT_EQ(32, sgbm->getNumDisparities());
            EXPECT_EQ(7, sgbm->getUniquenessRatio());
            EXPECT_EQ(0, sgbm->getPreFilterCap()) << "not set for semi-global matching";
        }
    }
}

TEST_F(RectifierTest, SettingsOpenCvWouldRejectAreBroughtIntoRangeWithAMessage)
{
    struct Case {
        const char* what;
        int mode, preFilterCap, block, disparities, texture;
        int usedPreFilterCap, usedBlock, usedDisparities, usedTexture;
        std::string says;
    };
    // In order: preFilterCap is clamped to 1..63; disparities are raised to a positive multiple of
    // 16 (22 to 32, 0 to 16); block size is made odd within 5..255 (8 to 9, 3 to 5, 4 to 5); a
    // negative texture threshold becomes 0.
    const Case cases[] = {
        {"preFilterCap 0", 0, 0, 7, 16, 10, 1, 7, 16, 10, "preFilterCap 0 is outside 1..63; block matching with 1"},
        {"preFilterCap 64", 0, 64, 7, 16, 10, 63, 7, 16, 10, "preFilterCap 64 is outside 1..63"},
        {"22 disparities", 0, 31, 7, 22, 10, 31, 7, 32, 10,
         "Disparity 22 is not a positive multiple of 16; matching with 32"},
        {"no disparities", 0, 31, 7, 0, 10, 31, 7, 16, 10, "Disparity 0 is not a positive multiple of 16"},
        {"22 disparities, semi-global", 1, 31, 7, 22, 10, 0, 7, 32, 0, "matching with 32"},
        {"even block", 0, 31, 8, 16, 10, 31, 9, 16, 10, "Block size 8 is not odd within 5..255; block matching with 9"},
        {"small block", 0, 31, 3, 16, 10, 31, 5, 16, 10, "Block size 3"},
        {"even block, semi-global", 1, 31, 4, 16, 10, 0, 5, 16, 0, "semi-global matching with 5"},
        {"negative texture threshold", 0, 31, 7, 16, -1, 31, 7, 16, 0, "Negative textureThreshold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the files, so every rectifier starts calibrated from set 10.
        RectifierHarness::writeRigFiles(fileRig(), {10}, 10);
        RectifierHarness harness;
        harness.blockMatching.getSGBMMode() = c.mode;
        harness.blockMatching.getPreFilterCap() = c.preFilterCap;
        harness.blockSize = c.block;
        harness.disparities = c.disparities;
        harness.blockMatching.getTextureThreshold() = c.texture;
        auto rect = harness.make();
        console.str("");
        rect->init();
        EXPECT_NE(std::string::npos, console.str().find(c.says)) << console.str();
        const cv::Ptr<cv::StereoMatcher> matcher =
            c.mode == 0 ? cv::Ptr<cv::StereoMatcher>(rect->getBlockMatcher())
                        : cv::Ptr<cv::StereoMatcher>(rect->getSemiGlobalMatcher());
        EXPECT_EQ(c.usedBlock, matcher->getBlockSize());
        EXPECT_EQ(c.usedDisparities, matcher->getNumDisparities());
        // preFilterCap and texture threshold are checked only for block matching; the semi-global
        // rows carry 0 and are not compared.
        if (c.mode == 0) {
            EXPECT_EQ(c.usedPreFilterCap, rect->getBlockMatcher()->getPreFilterCap());
            EXPECT_EQ(c.usedTexture, rect->getBlockMatcher()->getTextureThreshold());
        }
        // The frame is matched: the floor comes out at the ceiling height.
        cv::Mat pair, points;
        ASSERT_TRUE(rect->process(floorFrame(), pair, &points));
        ASSERT_EQ(cv::Size(160, 120), points.size());
        // Reads the point at row 60, column 120 of the 160 x 120 point image.
        const cv::Vec3f centre = points.at<cv::Vec3f>(60, 120);
        EXPECT_NEAR(fileRig().getCeilingHeight(), centre[2], 0.1);
    }
}

TEST_F(RectifierTest, StoredPointImageIsTheFramesWhateverTheCallerDoesWithItsOwn)
{
    auto rect = calibratedRectifier();
    cv::Mat pair, points;
    ASSERT_TRUE(rect->process(floorFrame({1920, 720}), pair, &points));
    const cv::Mat handedOut = points.clone();
    // Zeroing the caller's image must not reach the stored copy compared on the next line.
    points.setTo(cv::Scalar::all(0));
    EXPECT_EQ(0, cv::norm(handedOut, rect->getReadWorldPoint(), cv::NORM_INF));

    // A later frame that cannot be matched leaves none.
    EXPECT_FALSE(rect->process(pair, nullptr));
    EXPECT_TRUE(rect->getReadWorldPoint().empty());
}

TEST_F(RectifierTest, CalibratedFrameGivesPairPointsMapsAndCameraGeometry)
{
    auto rect = calibratedRectifier();
    EXPECT_FALSE(h.geometry) << "no camera until the first maps";
    cv::Mat pair, points;
    ASSERT_TRUE(rect->process(floorFrame({1920, 720}), pair, &points));
    // The pair holds two 160 x 120 working halves side by side.
    EXPECT_EQ(cv::Size(320, 120), pair.size());
    EXPECT_EQ(CV_8UC3, pair.type());
    EXPECT_EQ(cv::Size(160, 120), points.size());
    EXPECT_EQ(CV_32FC3, points.type());
    EXPECT_EQ(0, cv::norm(points, rect->getReadWorldPoint(), cv::NORM_INF));
    EXPECT_NE(points.data, rect->getReadWorldPoint().data) << "the stored point image is a copy";
    EXPECT_EQ(0, cv::norm(pair, rect->getRectifiedImage(false), cv::NORM_INF));
    EXPECT_EQ(cv::Size(160, 120), rect->getDisparity().size());

    // Camera matrices at the input size (960 x 720: three times the reference).
    const auto set = fileRig().calibrationSet(10);
    // The set is at 160 x 120 and the 960 x 720 input is six times that, so focal length and
    // principal point scale by 6.
    EXPECT_NEAR(6 * set.leftIntrinsic.at<double>(0, 0), rect->getLeftIntrinsic().at<double>(0, 0), 1e-6);
    EXPECT_NEAR(6 * set.leftIntrinsic.at<double>(0, 2), rect->getLeftIntrinsic().at<double>(0, 2), 1e-6);
    EXPECT_EQ(1.0, rect->getLeftIntrinsic().at<double>(2, 2));
    EXPECT_EQ(4, rect->getLeftDistortion().total());
    EXPECT_NEAR(set.leftIntrinsicRect.at<double>(0, 0), rect->getLeftIntrinsicRect().at<double>(0, 0), 1e-6)
        << "P1 at 160 x 120 is the file's";

    // The left maps in raw pixels: the centre of the rectified image comes
    // from near the centre of the raw left half, nothing beyond its width.
    ASSERT_EQ(cv::Size(160, 120), rect->getLeftMapX().size());
    EXPECT_EQ(CV_32F, rect->getLeftMapX().type());
    // The rectified centre (80, 60) maps to near (480, 360), the centre of the raw 960 x 720 left
    // half.
    EXPECT_NEAR(480, rect->getLeftMapX().at<float>(60, 80), 10);
    EXPECT_NEAR(360, rect->getLeftMapY().at<float>(60, 80), 10);
    double largestX = 0;
    cv::minMaxLoc(rect->getLeftMapX(), nullptr, &largestX);
    EXPECT_LE(largestX, 960);

    // The shared camera geometry was created at the reference size.
    ASSERT_TRUE(h.geometry);
    EXPECT_EQ(cv::Size(320, 240), h.geometry->imageSize);
    // The integer casts come before the doubling, so a principal point of 79.6 gives 2 * 79 = 158.
    EXPECT_EQ(cv::Point(2 * static_cast<int>(set.leftIntrinsicRect.at<double>(0, 2)),
                        2 * static_cast<int>(set.leftIntrinsicRect.at<double>(1, 2))),
              h.geometry->principalPoint);
    EXPECT_FLOAT_EQ(1.0f, h.geometry->fovRatio);
    EXPECT_GT(h.geometry->fovX, 60.0);

    // Another frame size rebuilds the maps instead of cropping out of bounds.
    console.str("");
    // The 640 x 240 frame differs from the previous 1920 x 720, so the maps are rebuilt for the
    // new size.
    ASSERT_TRUE(rect->process(floorFrame(), pair, &points));
    EXPECT_NE(std::string::npos, console.str().find("Frame size changed from 1920 x 720 to 640 x 240"));
    EXPECT_EQ(cv::Size(320, 240), rect->getInputSize());
    // The 320 x 240 input is twice the set's size, so the intrinsics are back at a factor of 2.
    EXPECT_NEAR(2 * set.leftIntrinsic.at<double>(0, 0), rect->getLeftIntrinsic().at<double>(0, 0), 1e-6);
    EXPECT_NEAR(fileRig().getCeilingHeight(), points.at<cv::Vec3f>(60, 120)[2], 0.1);

    // An odd frame width: the right half is one column short, no crash.
    cv::Mat odd;
    // One replicated column makes the frame 641 wide, and the width check below shows the input
    // rounds 320.5 up to 321.
    cv::copyMakeBorder(floorFrame(), odd, 0, 0, 0, 1, cv::BORDER_REPLICATE);
    console.str("");
    ASSERT_TRUE(rect->process(odd, pair, &points));
    EXPECT_NE(std::string::npos, console.str().find("Frame width 641 is odd"));
    EXPECT_EQ(321, rect->getInputSize().width);
    EXPECT_EQ(cv::Size(2 * rect->getWorkingSize().width, rect->getWorkingSize().height), pair.size());
}

TEST_F(RectifierTest, FramesThatAreNotSideBySideColourImagesAreRejected)
{
    auto rect = calibratedRectifier();
    struct Case {
        const char* what;
        cv::Mat frame;
    };
    const Case cases[] = {
        {"empty", cv::Mat()},
        {"grey", cv::Mat(240, 640, CV_8UC1, cv::Scalar(9))},
        {"four channels", cv::Mat(240, 640, CV_8UC4, cv::Scalar::all(9))},
        {"16-bit", cv::Mat(240, 640, CV_16UC3, cv::Scalar::all(9))},
        {"one column", cv::Mat(240, 1, CV_8UC3, cv::Scalar::all(9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pre-filled outputs let the case show that a rejected frame clears both of them.
        cv::Mat pair(10, 10, CV_8UC3), points(10, 10, CV_32FC3);
        console.str("");
        EXPECT_FALSE(rect->process(c.frame, pair, &points));
        EXPECT_NE(std::string::npos,
                  console.str().find("Frame rejected: expected an 8-bit 3-channel side-by-side image"));
        EXPECT_TRUE(pair.empty());
        EXPECT_TRUE(points.empty());
    }
    cv::Mat pair, points;
    // After the rejections a valid frame still processes normally.
    EXPECT_TRUE(rect->process(floorFrame(), pair, &points));
    EXPECT_FALSE(points.empty());
}

TEST_F(RectifierTest, UncalibratedRectifierOnlyResizes)
{
    auto rect = h.make();
    EXPECT_TRUE(rect->getRectifiedImage().empty());
    EXPECT_TRUE(rect->getReadWorldPoint().empty());
    // Each getter called before any frame logs its own "not yet run" message.
    EXPECT_EQ("\nImage rectification not yet run\n\nImage block matching not yet run\n", messages());

    rect->init();
    EXPECT_FALSE(rect->isCalibrated());
    cv::Mat pair;
    cv::Mat points(120, 160, CV_32FC3, cv::Scalar::all(1));
    ASSERT_TRUE(rect->process(floorFrame(), pair, &points));
    cv::Mat expected;
    // Without calibration the frame is only resized to two 160 x 120 halves with linear
    // interpolation.
    cv::resize(floorFrame(), expected, {320, 120}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(0, cv::norm(expected, pair, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(expected, rect->getRectifiedImage(), cv::NORM_INF));
    // The caller's points were pre-filled, so an empty result shows they were cleared.
    EXPECT_TRUE(points.empty()) << "no stale points";
    messages();
    EXPECT_TRUE(rect->getReadWorldPoint().empty());
    // The stored points are still empty, so the getter logs the block-matching message again.
    EXPECT_EQ("\nImage block matching not yet run\n", messages());
    EXPECT_FALSE(h.geometry);
}

TEST_F(RectifierTest, TurboMatchesOnlyTheFloorBoxAndMasksThePair)
{
    h.floorSpace = rectangle({40, 30, 80, 60});
    h.disparities = 16;
    h.blockSize = 7;
    // The full-image rectifier is made before turbo mode is switched on, so it gives the unmasked
    // reference.
    auto full = calibratedRectifier();
    cv::Mat fullPair, fullPoints;
    ASSERT_TRUE(full->process(floorFrame(), fullPair, &fullPoints));

    h.facility.getTurboMode() = true;
    auto turbo = h.make();
    turbo->init();
    cv::Mat pair, points;
    ASSERT_TRUE(turbo->process(floorFrame(), pair, &points, false));
    // With keepFull false the caller still receives the full pair.
    EXPECT_EQ(0, cv::norm(fullPair, pair, cv::NORM_INF)) << "the caller's pair is never masked";

    // The stored masked pair keeps only the two matching regions.
    const cv::Mat& masked = turbo->getRectifiedImage(false);
    cv::Mat outside(pair.size(), CV_8U, cv::Scalar(255));
    outside(turbo->getDisparityRoi()).setTo(0);
    outside(turbo->getRightMatchRegion()).setTo(0);
    cv::Mat maskedGrey;
    cv::cvtColor(masked, maskedGrey, cv::COLOR_BGR2GRAY);
    // Pixels outside both matching regions must be black in the stored masked pair.
    EXPECT_EQ(0, cv::countNonZero(maskedGrey & outside));
    EXPECT_EQ(0, cv::norm(pair(turbo->getDisparityRoi()), masked(turbo->getDisparityRoi()), cv::NORM_INF));
    // getRectifiedImage(true) returns the unmasked pair.
    EXPECT_EQ(0, cv::norm(pair, turbo->getRectifiedImage(true), cv::NORM_INF));

    // Points outside the floor box are missing; inside they match the full
    // image's away from the box's edges.
    const cv::Rect box = turbo->getFloorBox();
    int sameInside = 0, inside = 0;
    for (int y = 0; y < points.rows; ++y)
        for (int x = 0; x < points.cols; ++x) {
            const float z = points.at<cv::Vec3f>(y, x)[2];
            if (!box.contains({x, y})) {
                // Outside the box every depth is exactly 10000.
                ASSERT_EQ(10000.0f, z) << x << ", " << y;
            } else if (x >= box.x + 6 && x < box.br().x - 6 && y >= box.y + 6 && y < box.br().y - 6) {
                ++inside;
                sameInside += z == fullPoints.at<cv::Vec3f>(y, x)[2] ? 1 : 0;
            }
        }
    // Integer division floors the threshold: 95 percent of the inner points must match the full
    // image exactly.
    EXPECT_GT(sameInside, inside * 95 / 100);

    // A live viewer or keepFull gets the full pair.
    h.camera.setLiveStreamActive(1);
    ASSERT_TRUE(turbo->process(floorFrame(), pair, &points, false));
    EXPECT_EQ(0, cv::norm(pair, turbo->getRectifiedImage(false), cv::NORM_INF));
    h.camera.setLiveStreamActive(0);
    ASSERT_TRUE(turbo->process(floorFrame(), pair, &points, true));
    EXPECT_EQ(0, cv::norm(pair, turbo->getRectifiedImage(false), cv::NORM_INF));
}

TEST_F(RectifierTest, MatchingRegionTooSmallForTheDisparityRangeGivesNoDepth)
{
    // Three-way semi-global matching on a region narrower than its disparity
    // range would abort the process inside OpenCV.
    h.floorSpace = rectangle({0, 0, 6, 6});
    h.facility.getTurboMode() = true;
    h.blockMatching.getSGBMMode() = 1;
    h.disparities = 64;
    auto rect = calibratedRectifier();
    cv::Mat pair, points;
    ASSERT_TRUE(rect->process(floorFrame(), pair, &points));
    EXPECT_NE(std::string::npos, console.str().find("is too small for 64 disparities"));
    ASSERT_EQ(cv::Size(160, 120), points.size());
    std::vector<cv::Mat> channels;
    cv::split(points, channels);
    // Every depth is 10000, so no depth was produced anywhere in the image.
    EXPECT_EQ(0, cv::countNonZero(channels[2] != 10000.0f));
}

TEST_F(RectifierTest, WlsFilterOnlyWhenCreatedByInitAndSwitchedOn)
{
    auto plain = calibratedRectifier();
    cv::Mat pair, plainPoints;
    ASSERT_TRUE(plain->process(floorFrame(), pair, &plainPoints));
    // A cloned copy, since the matcher's disparity buffer is refilled by later frames.
    const cv::Mat plainDisparity = plain->getDisparity().clone();

    // Switched on at init: the filtered disparity fills gaps and keeps the
    // floor depth; missing pixels stay exactly the matcher's invalid value.
    h.blockMatching.getWLSFilterEnable() = true;
    auto filtered = h.make();
    filtered->init();
    EXPECT_TRUE(filtered->hasWlsFilter());
    cv::Mat points;
    ASSERT_TRUE(filtered->process(floorFrame(), pair, &points));
    const cv::Mat& disparity = filtered->getDisparity();
    EXPECT_GT(cv::norm(disparity, plainDisparity, cv::NORM_L1), 0.0);
    double lowest = 0;
    cv::minMaxLoc(disparity, &lowest);
    // The lowest value is exactly -1, so missing pixels keep the matcher's invalid value after
    // filtering.
    EXPECT_EQ(-1.0, lowest);
    EXPECT_TRUE(cv::checkRange(points)) << "no NaN or infinity";
    EXPECT_NEAR(fileRig().getCeilingHeight(), points.at<cv::Vec3f>(60, 120)[2], 0.1);

    // Switched off later: plain matching.
    h.blockMatching.getWLSFilterEnable() = false;
    ASSERT_TRUE(filtered->process(floorFrame(), pair, &points));
    EXPECT_EQ(0, cv::norm(filtered->getDisparity(), plainDisparity, cv::NORM_INF));

    // Switched on without a new init: no filter exists, plain matching goes on.
    h.blockMatching.getWLSFilterEnable() = true;
    EXPECT_FALSE(plain->hasWlsFilter());
    ASSERT_TRUE(plain->process(floorFrame(), pair, &points));
    EXPECT_EQ(0, cv::norm(plain->getDisparity(), plainDisparity, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(points, plainPoints, cv::NORM_INF));
}
