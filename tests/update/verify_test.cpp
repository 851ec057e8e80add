/*
 * Exercises update verification on three inputs: signed manifests, public key texts and downloaded
 * files. The manifest tests wrap a manifest text and a minisign signature in a JSON envelope, then
 * hand it to verify_manifest with a key list and a channel. Success is either a parsed Manifest or
 * a NewerFormat, while refusals are told apart by error kind: BadSignature for trust failures,
 * BadManifest for text that cannot be read. Keys take the same route as configured ones, through
 * decode_public_keys. The interop test runs the minisign program, so it needs that tool to be
 * installed.
 */
#include "update/verify.h"

#include "support/signer.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvex::update {
namespace {

using testing_support::envelope_json;
using testing_support::make_test_key;
using testing_support::minisign_signature;
using testing_support::run_process;
using testing_support::signed_envelope;
using testing_support::TempDir;
using testing_support::TestKey;

// The baseline text. A signature comment must name the same channel and version, here "stable" and
// "0.2.0", so changing this string means changing the literals in the tests too.
const std::string kManifest = R"({"schema":1,"channel":"stable","version":"0.2.0"})";

// Goes through the text form and decode_public_keys instead of building PublicKey values by hand.
// Decoding leaves out texts it cannot read, so a broken test key would show up as a shorter list
// and not as an error here.
std::vector<PublicKey> keys_of(std::initializer_list<const TestKey*> keys)
{
    std::vector<std::string> lines;
    for (const TestKey* key : keys)
        lines.push_back(key->public_line());
    return decode_public_keys(lines);
}

// Reduces a result to its error kind so that a refusal can be checked in one expression. An
// unexpected success is recorded as a failure and mapped to Cancelled, which differs from the
// BadSignature the callers compare with, and error() is not touched on a result that holds a
// value.
UpdateError::Kind failure_kind(const UpdateResult<ManifestOutcome>& result)
{
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_FALSE(result);
    return result ? UpdateError::Kind::Cancelled : result.error().kind;
}

// GoogleTest builds a new fixture for each test, so keys are not shared between tests. The member
// order matters: trusted is initialised from key, so key has to be declared above it. The second
// key stays out of trusted and stands for a signer nobody configured.
class ManifestSignature : public ::testing::Test
{
protected:
    TestKey key = make_test_key();
    TestKey other = make_test_key();
    std::vector<PublicKey> trusted = keys_of({&key});
};

TEST_F(ManifestSignature, AcceptsAPrehashedSignatureByATrustedKey)
{
    auto result = verify_manifest(signed_envelope(key, kManifest, "stable", "0.2.0"), trusted, UpdateChannel::Stable);
    // Fatal on purpose: the lines below dereference the result.
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(std::holds_alternative<Manifest>(*result));
    EXPECT_EQ(std::get<Manifest>(*result).version.text(), "0.2.0");
}

TEST_F(ManifestSignature, RefusesEverythingElseAsABadSignature)
{
    const std::string beta_manifest = R"({"schema":1,"channel":"beta","version":"0.2.0"})";
    std::string flipped = signed_envelope(key, kManifest, "stable", "0.2.0");
    // The leading 0 of the first match becomes 1, so the text reads 1.2.0 while the signature was
    // made over 0.2.0. The length stays the same and the JSON remains well formed, which leaves
    // the signature as the reason to refuse.
    flipped[flipped.find("0.2.0")] = '1';  // one byte of the manifest text changed
    // The signed comment has to read as the word quorvex-manifest, the channel and the version,
    // and agree with both the manifest and the requested channel. Several rows carry a valid
    // signature and fail on that agreement alone: a manifest saying 0.2.0+7 does not match a
    // signed 0.2.0.
    const std::pair<std::string, std::string> cases[] = {
        {"a changed manifest byte", flipped},
        {"an untrusted key", signed_envelope(other, kManifest, "stable", "0.2.0")},
        {"a legacy signature", envelope_json(kManifest, minisign_signature(key, kManifest,
                                                                            "quorvex-manifest stable 0.2.0", false))},
        {"the beta channel named", signed_envelope(key, beta_manifest, "beta", "0.2.0")},
        {"another version signed", signed_envelope(key, kManifest, "stable", "0.2.1")},
        {"build metadata differs",
         signed_envelope(key, R"({"schema":1,"channel":"stable","version":"0.2.0+7"})", "stable", "0.2.0")},
        {"another context word", envelope_json(kManifest, minisign_signature(key, kManifest, "quorvex stable 0.2.0"))},
        {"no version", envelope_json(kManifest, minisign_signature(key, kManifest, "quorvex-manifest stable"))},
        {"two numbers", envelope_json(kManifest, minisign_signature(key, kManifest, "quorvex-manifest stable 1.4"))},
        {"a signature that is not minisign", envelope_json(kManifest, "untrusted comment: x\nAAAA\n")},
        {"a tampered trusted comment",
         [&] {
             std::string s = minisign_signature(key, kManifest, "quorvex-manifest stable 0.2.0");
             // Done after signing, and five characters replace five, so the signature file keeps
             // its layout and just the signed comment differs.
             s.replace(s.find("0.2.0"), 5, "0.3.0");
             return envelope_json(kManifest, s);
         }()},
    };
    for (const auto& [name, envelope] : cases)
        EXPECT_EQ(failure_kind(verify_manifest(envelope, trusted, UpdateChannel::Stable)),
                  UpdateError::Kind::BadSignature)
            << name;
    // With no trusted keys nothing can match, and the answer is a refusal of the same kind, not
    // acceptance by default.
    EXPECT_EQ(failure_kind(verify_manifest(signed_envelope(key, kManifest, "stable", "0.2.0"), {}, UpdateChannel::Stable)),
              UpdateError::Kind::BadSignature);
}

TEST_F(ManifestSignature, ChannelAndKeyOrderDecide)
{
    const std::string beta_manifest = R"({"schema":1,"channel":"beta","version":"1.4.0"})";
    const std::string envelope = signed_envelope(key, beta_manifest, "beta", "1.4.0");
    // The same envelope passes or fails by the channel argument alone, so agreement between
    // manifest and signature is not enough.
    EXPECT_TRUE(verify_manifest(envelope, trusted, UpdateChannel::Beta));
    EXPECT_FALSE(verify_manifest(envelope, trusted, UpdateChannel::Stable));
    // Signed by the second trusted key only: the first is skipped.
    EXPECT_TRUE(verify_manifest(signed_envelope(other, kManifest, "stable", "0.2.0"), keys_of({&key, &other}),
                                UpdateChannel::Stable));
    // Spacing around the version does not matter.
    EXPECT_TRUE(verify_manifest(
        envelope_json(kManifest, minisign_signature(key, kManifest, "quorvex-manifest stable  0.2.0 \t")), trusted,
        UpdateChannel::Stable));
}

TEST_F(ManifestSignature, NewerSchemaYieldsTheSignedVersionOnly)
{
    // The version member is an array, which the current schema could not read as a version. The
    // test passes because a newer schema number is answered with the version from the signed
    // comment, 0.3.0.
    auto result = verify_manifest(signed_envelope(key, R"({"schema":2,"version":[]})", "stable", "0.3.0"), trusted,
                                  UpdateChannel::Stable);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<NewerFormat>(*result));
    EXPECT_EQ(std::get<NewerFormat>(*result).version.text(), "0.3.0");
}

TEST_F(ManifestSignature, EnvelopeFaultsAreUnreadableManifests)
{
    const std::string signature = minisign_signature(key, kManifest, "quorvex-manifest stable 0.2.0");
    // Pairs an envelope with the start of the expected message. The last row is properly signed,
    // so it gets past the signature and fails on the manifest's own missing field.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"signature\":\"x\"}", "无法读取更新清单：missing field `manifest` at line 1 column"},
        {"{\"manifest\":\"x\"}", "无法读取更新清单：missing field `signature`"},
        {R"({"manifest":"a","manifest":"b","signature":"c"})", "无法读取更新清单：duplicate field `manifest`"},
        {R"({"manifest":1,"signature":"c"})", "无法读取更新清单：invalid type: integer `1`"},
        {envelope_json(kManifest, signature) + " x", "无法读取更新清单：trailing characters"},
        {"", "无法读取更新清单：EOF while parsing"},
        {envelope_json("{\"schema\":1}", minisign_signature(key, "{\"schema\":1}", "quorvex-manifest stable 0.2.0")),
         "无法读取更新清单：missing field `channel`"},
    };
    for (const auto& [envelope, text] : cases) {
        auto result = verify_manifest(envelope, trusted, UpdateChannel::Stable);
        ASSERT_FALSE(result) << envelope;
        EXPECT_EQ(result.error().kind, UpdateError::Kind::BadManifest) << envelope;
        // rfind with position 0 is a prefix test: it gives 0 when the message starts with the
        // text. What follows, such as column numbers, is left open.
        EXPECT_EQ(result.error().display().rfind(text, 0), 0u) << result.error().display();
    }
    // Other members are ignored.
    std::string extra = envelope_json(kManifest, signature);
    // Index 1 is just after the opening brace, and the trailing comma keeps the object valid.
    extra.insert(1, R"("comment":"hi",)");
    EXPECT_TRUE(verify_manifest(extra, trusted, UpdateChannel::Stable));
}

// The real minisign tool on both sides: its prehashed signatures pass, its
// legacy ones do not, and it accepts what our test signer makes.
TEST(MinisignInterop, WorksBothWaysWithTheMinisignTool)
{
    TempDir dir;
    // -W creates the secret key without a password, so the tool does not stop to ask for one.
    ASSERT_EQ(run_process({"minisign", "-G", "-W", "-p", (dir / "pub").string(), "-s", (dir / "sec").string()}).exit_code,
              0);
    testing_support::write_file(dir / "manifest.json", kManifest);
    // The public key file has a comment on its first line and the key on its second; just the
    // second is decoded.
    std::istringstream pub(testing_support::read_file(dir / "pub"));
    std::string comment, key_line;
    std::getline(pub, comment);
    std::getline(pub, key_line);
    const std::vector<PublicKey> keys = decode_public_keys({key_line});
    ASSERT_EQ(keys.size(), 1u);

    // Both rounds write manifest.json.minisig, so the signature has to be read again after each
    // run.
    for (bool legacy : {false, true}) {
        std::vector<std::string> sign = {"minisign", "-S", "-s", (dir / "sec").string(), "-m",
                                         (dir / "manifest.json").string(), "-t", "quorvex-manifest stable 0.2.0"};
        if (legacy)
            sign.push_back("-l");
        ASSERT_EQ(run_process(sign).exit_code, 0) << legacy;
        const std::string envelope = envelope_json(kManifest, testing_support::read_file(dir / "manifest.json.minisig"));
        auto result = verify_manifest(envelope, keys, UpdateChannel::Stable);
        EXPECT_EQ(result.has_value(), !legacy) << (result ? "" : result.error().display());
    }

    const TestKey ours = make_test_key();
    testing_support::write_file(dir / "ours.pub", ours.public_file());
    testing_support::write_file(dir / "manifest.json.minisig",
                                minisign_signature(ours, kManifest, "quorvex-manifest stable 0.2.0"));
    // The tool looks for the signature next to the file, under the name written above. -H makes it
    // insist on a prehashed signature.
    auto checked = run_process({"minisign", "-V", "-H", "-p", (dir / "ours.pub").string(), "-m",
                                (dir / "manifest.json").string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

TEST(PublicKeys, UndecodableTextsAreLeftOut)
{
    const TestKey key = make_test_key();
    // Surrounding whitespace is tolerated, but a text that is too short, blank or one character
    // too long is dropped without failing the others, so one key of four remains.
    const auto keys = decode_public_keys({"  " + key.public_line() + "\n", "RWQ", "", key.public_line() + "x"});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key_id, key.key_id);
}

TEST(DownloadCheck, ComparesLengthThenDigest)
{
    TempDir dir;
    testing_support::write_file(dir / "f", "hello\n");
    const std::string digest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file holds six bytes, "hello" and a newline. Letter case and outer whitespace in the
    // digest do not count, while a length of 5 fails even with the right digest.
    EXPECT_TRUE(verify_download(dir / "f", Asset{{}, 6, digest}));
    EXPECT_TRUE(verify_download(dir / "f", Asset{{}, 6, "  " + upper + "\n"}));
    EXPECT_EQ(verify_download(dir / "f", Asset{{}, 5, digest}).error().kind, UpdateError::Kind::Mismatch);
    std::string wrong = digest;
    wrong[0] = '6';
    EXPECT_EQ(verify_download(dir / "f", Asset{{}, 6, wrong}).error().kind, UpdateError::Kind::Mismatch);
    // Dropping the first character leaves 63 hex digits, which counts as a mismatch and not as a
    // separate kind of error.
    EXPECT_EQ(verify_download(dir / "f", Asset{{}, 6, digest.substr(1)}).error().kind, UpdateError::Kind::Mismatch);
    testing_support::write_file(dir / "empty", "");
    EXPECT_TRUE(verify_download(dir / "empty",
                                Asset{{}, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
    // A file that cannot be opened is an Io error, distinct from Mismatch, even when the expected
    // length is 0.
    auto missing = verify_download(dir / "missing", Asset{{}, 0, ""});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, UpdateError::Kind::Io);
    EXPECT_EQ(missing.error().display(), "无法写入更新文件：No such file or directory");
}

}  // namespace
}  // namespace quorvex::update
