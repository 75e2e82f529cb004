#include "platform/dosfs.h"

namespace plat {

struct DosFile::Impl {};
DosFile::DosFile() = default;
DosFile::~DosFile() = default;
DosFile::DosFile(DosFile&&) noexcept = default;
DosFile& DosFile::operator=(DosFile&&) noexcept = default;

DosFs::DosFs(std::filesystem::path dir, std::filesystem::path driveRoot)
    : dir_(std::move(dir)), driveRoot_(std::move(driveRoot)) {}

}  // namespace plat
