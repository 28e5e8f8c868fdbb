#pragma once
#include <QString>

// Shared names of the engine: media kinds, file types and export presets.
namespace media {

enum class MediaType { Video, Audio, Other };

// Track id meaning "let the composition pick one".
constexpr int kInvalidTrackID = 0;

// Output file types (the platform's identifiers). The container actually written follows
// the output file's extension: .mp4 and .m4v MPEG-4, .mov QuickTime, .m4a MPEG-4 audio.
inline const QString FileTypeMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString FileTypeQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString FileTypeAppleM4V = QStringLiteral("com.apple.m4v-video");
inline const QString FileTypeAppleM4A = QStringLiteral("com.apple.m4a-audio");

// Export presets.
inline const QString PresetHighestQuality = QStringLiteral("AVAssetExportPresetHighestQuality");
inline const QString Preset640x480 = QStringLiteral("AVAssetExportPreset640x480");
inline const QString PresetPassthrough = QStringLiteral("AVAssetExportPresetPassthrough");
inline const QString PresetAppleM4A = QStringLiteral("AVAssetExportPresetAppleM4A");

// Error domain of the engine's errors.
inline const QString ErrorDomain = QStringLiteral("AVFoundationErrorDomain");
enum ErrorCode {
    ErrorUnknown = -11800,
    ErrorFileAlreadyExists = -11823,
    ErrorFileFormatNotRecognized = -11828,
    ErrorFailedToLoadMedia = -11829,   // missing or unreadable file
    ErrorNoDataCaptured = -11805,
    ErrorEncoderNotFound = -11834,
    ErrorInvalidOutputURL = -11838,    // settings the writer or encoder refuses
    ErrorOperationCancelled = -11841,
    ErrorExportFailed = -11820,
    ErrorDecodeFailed = -11821,
    ErrorDiskFull = -11807,            // the output's disk filled while writing
};

} // namespace media
