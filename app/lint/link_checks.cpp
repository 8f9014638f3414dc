/*
 * Fetches the content links a few at a time and judges each answer by the kind of its link.
 * CheckLinks queues the links, starts transfers, pumps the download service and gives up on
 * transfers that take too long; a finished one goes to Judge, which decodes, probes or opens the
 * body and passes a loaded model on to CheckModel. A finding is written once for each cell that
 * names the link. Pictures kept for later stages go into maps keyed by the link's text, while
 * findings wait in one list per link until the loop ends.
 */
#include "lint/link_checks.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "lint/lint_html_report.h"
#include "platform/desktop/video/video_probe.h"
#include "platform/portable/asset_packages/zip_asset_package.h"
#include "platform/text.h"

namespace sheetlens {
namespace {

// Beyond these a phone on mobile data waits long or runs out of memory.
constexpr std::size_t kMegabyte = 1024 * 1024;
constexpr int kMaxPictureSide = 4096;
// Compared with the shorter side, while the limit above is compared with the longer one: 640x300
// draws a warning, 320x320 does not.
constexpr int kMinMarkerSide = 320;

// The limit only leads to a warning, and a file of exactly this size passes. The return after the
// switch is reached only by a value that is none of the enumerators.
std::size_t MaxBytes(LinkKind kind) {
    switch (kind) {
        case LinkKind::MarkerPicture:
        case LinkKind::Picture:
        case LinkKind::CategoryPicture:
            return 15 * kMegabyte;
        case LinkKind::Audio:
            return 50 * kMegabyte;
        case LinkKind::Video:
            return 300 * kMegabyte;
        case LinkKind::Package:
            return 200 * kMegabyte;
    }
    return 0;
}

bool IsPicture(LinkKind kind) {
    return kind == LinkKind::MarkerPicture || kind == LinkKind::Picture || kind == LinkKind::CategoryPicture;
}

// A link named by three cells gives three findings with the same reason, each placed on its own
// row and column.
void AddForEachUse(const ContentLink& link, LintSeverity severity, const std::string& reason,
                   LintFindings& findings) {
    for (const LinkUse& use : link.uses) {
        findings.push_back({use.table, use.row, use.column, severity, reason});
    }
}

// A phone draws this many triangles for one marker's model without stuttering.
constexpr std::size_t kPhoneTriangleBudget = 100'000;

// What the viewer would draw wrongly or slowly of a model it accepts.
void CheckModel(const ContentLink& link, const Asset& asset, LintFindings& findings) {
    const AssetModel* model = asset.Model();
    if (model == nullptr) {
        return;
    }
    // The two flags gather over all parts of the model, so that each problem is reported once per
    // cell however many parts show it.
    std::size_t triangles = 0;
    bool textureWithoutCoordinates = false;
    bool clampedOutside = false;
    for (const AssetMesh& mesh : model->meshes) {
        for (const AssetPrimitive& primitive : mesh.primitives) {
            // Three indices make a triangle; the division drops a remainder of one or two.
            triangles += primitive.indices.size() / 3;
            // The material index is tested at both ends before the cast, since a negative one
            // would become a huge index. A part without a usable material gets -1, the same as one
            // without a texture, and is skipped below; its triangles are already counted.
            const int texture =
                primitive.material >= 0 &&
                        static_cast<std::size_t>(primitive.material) < model->materials.size()
                    ? model->materials[static_cast<std::size_t>(primitive.material)].baseColorTexture
                    : -1;
            if (texture < 0) {
                continue;
            }
            if (primitive.texCoords.empty()) {
                textureWithoutCoordinates = true;
                continue;
            }
            // Samplers are looked up by the texture's own index. A texture beyond the end of that
            // list gets the default sampler.
            const TextureSampler sampler = static_cast<std::size_t>(texture) < model->samplers.size()
                                               ? model->samplers[static_cast<std::size_t>(texture)]
                                               : TextureSampler{};
            // A small margin: exporters write 1.0001 for the edge.
            constexpr float kSlack = 0.01F;
            for (const glm::vec2 uv : primitive.texCoords) {
                // With the margin, 1.005 still counts as inside and 1.02 as outside. Being outside
                // matters only on an axis that clamps: u = 1.5 is fine if wrapS repeats, whatever
                // wrapT is.
                const bool outsideU = uv.x < -kSlack || uv.x > 1 + kSlack;
                const bool outsideV = uv.y < -kSlack || uv.y > 1 + kSlack;
                if ((outsideU && sampler.wrapS == TextureWrap::ClampToEdge) ||
                    (outsideV && sampler.wrapT == TextureWrap::ClampToEdge)) {
                    clampedOutside = true;
                    // Leaves only the loop over this part's coordinates. The outer loops must go
                    // on, because the triangles of the remaining parts are still to be counted.
                    break;
                }
            }
        }
    }
    if (triangles > kPhoneTriangleBudget) {
        AddForEachUse(link, LintSeverity::Warning,
                      fmt::format("the model \"{}\" has {} triangles, more than a phone draws smoothly ({}); "
                                  "simplify it (decimate) before packing",
                                  asset.Name(), triangles, kPhoneTriangleBudget),
                      findings);
    }
    if (textureWithoutCoordinates) {
        AddForEachUse(
            link, LintSeverity::Warning,
            fmt::format("a part of the model \"{}\" has a texture but no texture coordinates, so it "
                        "shows one colour of the texture; export it with its UV map",
                        asset.Name()),
            findings);
    }
    if (clampedOutside) {
        AddForEachUse(link, LintSeverity::Warning,
                      fmt::format("the model \"{}\" has texture coordinates outside 0 to 1 on a texture that "
                                  "clamps to its edge, so those parts show smeared edge pixels; set the "
                                  "sampler to repeat or keep the UV map inside the texture",
                                  asset.Name()),
                      findings);
    }
}

// Findings go to the list given, which CheckLinks keeps apart for each link. `contentPictures` and
// `mediaPreviews` may be null, and then nothing is stored for them. Both may also be the same map,
// since video and model previews sit beside the picture thumbnails under their own links.
void Judge(const ContentLink& link, const Download& download, const LinkCheckServices& services,
           LintFindings& findings, MarkerPictures& markerPictures, MarkerPictures* contentPictures,
           MarkerPictures* mediaPreviews) {
    if (download.Failed()) {
        AddForEachUse(link, LintSeverity::Error,
                      fmt::format("{} fails: {}; check the address and that the file is shared publicly",
                                  link.url, download.ErrorText()),
                      findings);
        return;
    }
    const std::span<const std::uint8_t> body = download.Body();
    // There is no return here: a file that is too large is still decoded or opened, so one link
    // can get this warning and an error as well. The size in the message is rounded down, so a
    // picture one byte over the limit is reported as 15 MB.
    if (body.size() > MaxBytes(link.kind)) {
        AddForEachUse(
            link, LintSeverity::Warning,
            fmt::format("{} is {} MB, far more than a phone should download for it; make it smaller",
                        link.url, body.size() / kMegabyte),
            findings);
    }
    if (IsPicture(link.kind)) {
        Result<Image> picture = services.codec->Decode(body);
        if (!picture) {
            AddForEachUse(
                link, LintSeverity::Error,
                fmt::format("{} does not decode as a PNG or JPEG picture ({}); link the picture file "
                            "itself",
                            link.url, picture.error()),
                findings);
            return;
        }
        // The two size warnings exclude each other: a marker picture of 5000x200 pixels is told
        // only that it is too large. Neither stops the picture from being kept below.
        if (std::max(picture->width, picture->height) > kMaxPictureSide) {
            AddForEachUse(
                link, LintSeverity::Warning,
                fmt::format("{} is {}x{} pixels, more than phones hold well; scale it to at most {} "
                            "on a side",
                            link.url, picture->width, picture->height, kMaxPictureSide),
                findings);
        } else if (link.kind == LinkKind::MarkerPicture &&
                   std::min(picture->width, picture->height) < kMinMarkerSide) {
            AddForEachUse(
                link, LintSeverity::Warning,
                fmt::format("{} is only {}x{} pixels: too few details to recognise it from afar; use "
                            "at least {} on its shorter side",
                            link.url, picture->width, picture->height, kMinMarkerSide),
                findings);
        }
        // Marker pictures are kept at full size for the marker checks, which need their details;
        // the others are wanted only for the report and are shrunk at once to save memory.
        // `emplace` keeps the first picture if the same link comes again under another kind.
        if (link.kind == LinkKind::MarkerPicture) {
            markerPictures.emplace(link.url, std::move(picture).value());
        } else if (contentPictures != nullptr) {
            contentPictures->emplace(link.url, Thumbnail(*picture, kContentPreviewSide));
        }
        return;
    }
    if (link.kind == LinkKind::Video) {
        // The side is 0 when no preview is wanted. The probe itself still runs then, as its error
        // is what tells whether the video opens.
        Result<VideoProbe> video = ProbeVideo(body, {}, mediaPreviews != nullptr ? kContentPreviewSide : 0);
        if (!video) {
            AddForEachUse(
                link, LintSeverity::Error,
                fmt::format("{} does not play in the viewer: {}; link an MP4 file", link.url, video.error()),
                findings);
        } else if (mediaPreviews != nullptr && !video->firstPicture.empty()) {
            mediaPreviews->emplace(link.url, std::move(video->firstPicture));
        }
        return;
    }
    if (link.kind == LinkKind::Package) {
        // Opened and checked as the viewer's package cache does before it keeps a package.
        auto package = ZipAssetPackage::Open(std::vector<std::uint8_t>(body.begin(), body.end()),
                                             *services.codec, services.packageLimits);
        // CheckAllAssets runs only on a package that did open; otherwise the error from opening
        // takes its place, so both failures end in the one finding below.
        Status checked = package ? package.value()->CheckAllAssets() : Status{Error{package.error()}};
        if (!checked) {
            AddForEachUse(link, LintSeverity::Error,
                          fmt::format("{} is refused by the viewer: {}", link.url, checked.error()),
                          findings);
            return;
        }
        const std::string asset = PackageAssetName(link.url);
        // There are three outcomes: an error if the asset is there but cannot be loaded, a null
        // pointer if loading succeeds without finding such an asset, and an asset otherwise. That
        // is why `loaded` and `*loaded` are tested separately.
        Result<std::shared_ptr<const Asset>> loaded = package.value()->LoadAsset(asset);
        if (!loaded) {
            AddForEachUse(link, LintSeverity::Error,
                          fmt::format("{} is refused by the viewer: {}", link.url, loaded.error()), findings);
        } else if (*loaded) {
            CheckModel(link, **loaded, findings);
            if (mediaPreviews != nullptr && services.modelPreviews != nullptr) {
                // A model that cannot be drawn keeps its name tile; the report says why when it is the GL.
                if (Result<Image> drawn = services.modelPreviews->Draw(**loaded)) {
                    mediaPreviews->emplace(link.url, std::move(drawn).value());
                }
            }
        } else if (!AsciiLower(asset).ends_with(".zip")) {  // the table check says what to change then
            AddForEachUse(
                link, LintSeverity::Error,
                fmt::format("the package holds no asset named \"{}\" (the end of its link) as {}.glb, or as "
                            "{}.gltf with its files, at its top level, so no model shows; name the package "
                            "after its asset",
                            asset, asset, asset),
                findings);
        }
    }
}

// A download under way. `link` is an index into the list of all links, not into the queue, so it
// also picks the findings list; `started` is the clock's time, in the same seconds as the timeout.
struct Transfer {
    std::size_t link = 0;
    std::unique_ptr<Download> download;
    double started = 0.0;
};

}  // namespace

// With at least one link to fetch, the download service, the codec and the clock must all be set,
// as they are used without a test. The call returns only when each queued link has been judged or
// given up.
void CheckLinks(const std::vector<ContentLink>& links, const LinkCheckServices& services,
                const LinkCheckOptions& options, LintFindings& findings, MarkerPictures& markerPictures,
                MarkerPictures* contentPictures) {
    // Holds indices into `links`. Video-hosting links never enter it, so the total given to the
    // progress callback leaves them out, and their findings come before those of the fetched
    // links.
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const ContentLink& link = links[i];
        if (link.kind == LinkKind::Video &&
            ClassifyVideoLink(link.url, options.videoRules) == VideoLinkKind::Hosting) {
            if (services.resolver == nullptr) {
                AddForEachUse(link, LintSeverity::Error,
                              "a video-hosting link needs a link resolver, and none is configured; link the "
                              "video file itself",
                              findings);
            }
            continue;
        }
        queue.push_back(i);
    }

    // Kept per link and added in link order, so that the report does not depend on which answer came first.
    std::vector<LintFindings> found(links.size());
    const std::size_t total = queue.size();
    // At least one, because with zero or a negative number no transfer would ever start and the
    // loop below would never end.
    const auto parallel = static_cast<std::size_t>(std::max(1, options.parallel));
    std::size_t next = 0;
    std::size_t done = 0;
    std::vector<Transfer> running;
    // Each pass fills the free places, pumps once and then looks at the running transfers. With 10
    // links and 4 places, links 0 to 3 start in the first pass, and link 4 starts in the pass
    // after one of them ends.
    while (next < queue.size() || !running.empty()) {
        while (running.size() < parallel && next < queue.size()) {
            const ContentLink& link = links[queue[next]];
            const std::string url =
                link.kind == LinkKind::Video ? VideoDownloadUrl(link.url, options.videoRules) : link.url;
            // The time is taken when the transfer starts, so waiting in the queue does not count
            // towards its timeout.
            running.push_back({queue[next], services.downloads->Start(url), services.clock->Now()});
            ++next;
        }
        services.downloads->Pump();
        const double now = services.clock->Now();
        bool finished = false;
        for (auto transfer = running.begin(); transfer != running.end();) {
            const ContentLink& link = links[transfer->link];
            // Tested before the timeout, so a transfer that is done by now is judged even if its
            // time has also run out.
            if (transfer->download->IsDone()) {
                Judge(link, *transfer->download, services, found[transfer->link], markerPictures,
                      contentPictures, options.previews ? contentPictures : nullptr);
            } else if (now - transfer->started >= options.timeoutSeconds) {
                AddForEachUse(link, LintSeverity::Error,
                              fmt::format("{} did not finish within {} s; check that the server answers",
                                          link.url, options.timeoutSeconds),
                              found[transfer->link]);
            } else {
                // The iterator moves on here only for a transfer that stays. For one that ends,
                // `erase` returns the next, so stepping again would skip a transfer.
                ++transfer;
                continue;
            }
            transfer = running.erase(transfer);  // abandons a transfer that timed out
            finished = true;
            ++done;
            if (options.progress) {
                options.progress(done, total);
            }
        }
        // Sleeps only after a pass in which nothing ended, to keep the loop from using a whole
        // processor core. After a finished transfer it goes straight back to fill the free place.
        if (!finished && !running.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (LintFindings& linkFindings : found) {
        findings.insert(findings.end(), linkFindings.begin(), linkFindings.end());
    }
}

}  // namespace sheetlens
