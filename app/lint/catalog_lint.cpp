/*
 * Runs the stages of a catalog check one after another and gathers what they find in one outcome.
 * The tables are parsed first, because the content links come out of the parsed records, and the
 * marker pictures are judged last, once they are in memory. Online, the link checks supply those
 * pictures; offline, they come from the viewer's cache if a data directory is given.
 */
#include "lint/catalog_lint.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/files.h"

namespace sheetlens {
namespace {

// Marker pictures from the viewer's cache, by the name the viewer stores them under.
void ReadCachedMarkerPictures(const std::vector<ContentLink>& markerLinks, const std::string& directory,
                              const PictureCodec& codec, MarkerPictures& pictures) {
    for (const ContentLink& link : markerLinks) {
        const std::string name(PictureCacheName(link.url));
        // The name comes from a cell of the sheet, so it must pass this test before it becomes
        // part of a path. A name that fails it, a file that cannot be read and a picture that does
        // not decode are all passed over without a finding here.
        if (!IsSafeFileName(name)) {
            continue;
        }
        const Result<Bytes> bytes = ReadRegularFile(CachePath(directory, name), kMaxPictureFileBytes);
        if (!bytes) {
            continue;
        }
        if (Result<Image> picture = codec.Decode(*bytes)) {
            pictures.emplace(link.url, std::move(picture).value());
        }
    }
}

}  // namespace

LintOutcome LintCatalogTexts(const LintRequest& request, const LinkCheckServices& services) {
    LintOutcome outcome;
    outcome.catalog =
        CheckTables(request.markersText, request.categoriesText, request.tables, outcome.findings);

    const std::vector<ContentLink> links = ContentLinks(outcome.catalog);
    std::vector<ContentLink> markerLinks;
    for (const ContentLink& link : links) {
        if (link.kind == LinkKind::MarkerPicture) {
            markerLinks.push_back(link);
        }
    }
    MarkerPictures pictures;
    if (request.fetching == LinkFetching::Online) {
        std::optional<ModelPreviewRenderer> ownPreviews;
        LinkCheckServices linkServices = services;
        // `ownPreviews` is declared outside this block because `linkServices` keeps a bare pointer
        // to it, which is used both by CheckLinks and by the Unavailable() call after it.
        if (request.links.previews && linkServices.modelPreviews == nullptr) {
            linkServices.modelPreviews = &ownPreviews.emplace();
        }
        CheckLinks(links, linkServices, request.links, outcome.findings, pictures, &outcome.contentPictures);
        if (linkServices.modelPreviews != nullptr) {
            outcome.modelPreviewsMissing = linkServices.modelPreviews->Unavailable();
        }
    } else if (request.dataDirectory) {
        ReadCachedMarkerPictures(markerLinks, *request.dataDirectory, *services.codec, pictures);
    }
    CheckMarkerPictures(markerLinks, pictures, request.markerPictures, outcome.findings, &outcome.markers);
    outcome.markerPictures = std::move(pictures);
    return outcome;
}

}  // namespace sheetlens
