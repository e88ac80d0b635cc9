// A new instance folder that appears only whole: duplicate_instance and clone_external copy into
// instances/.copy-<uuid>, named first in the record <data>/unfinished-copies/<uuid>; the whole copy is then
// moved to a free folder of its own name (the record names that folder and the copy's identity first), the
// instance is stored, and the record goes last. The next start settles a record a kill left
// (settle_unfinished_copies), so the change is wholly done or wholly undone. Blocking; one thread per copy.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/instance_store.hpp"
#include "services/instance/minecraft_instance.hpp"

namespace tolvar::instance {

class UnfinishedCopy {
 public:
  // Waits for the store to be open, writes the record for `instance_id` and makes the copy's folder. Throws
  // std::filesystem::filesystem_error.
  UnfinishedCopy(const InstanceStore& store, std::string instance_id);
  // Unless the instance was stored: removes the copy (where it was moved to, too) and then the record.
  ~UnfinishedCopy();
  UnfinishedCopy(const UnfinishedCopy&) = delete;
  UnfinishedCopy& operator=(const UnfinishedCopy&) = delete;

  // Where the copy is written until it is placed.
  const std::filesystem::path& folder() const { return folder_; }
  // Moves the whole copy to a new folder for `name` under instances/ (unique_instance_dir; never over an
  // entry that holds anything) and answers it. Throws std::filesystem::filesystem_error.
  std::filesystem::path place(std::string_view name);
  // Stores `instance` (its game_dir the placed folder) with upsert_instance, then removes the record. Throws
  // std::filesystem::filesystem_error when the store cannot be written (the copy is then undone).
  void store(InstanceStore& store, const MinecraftInstance& instance);

 private:
  void write_record(const std::filesystem::path* target) const;
  void undo() const;

  std::filesystem::path data_dir_;
  std::string instance_id_;
  std::filesystem::path record_;
  std::filesystem::path folder_;
  std::filesystem::path placed_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool stored_ = false;
};

// "<data>/instances/.copy-<uuid>" of the record named <uuid>.
std::filesystem::path unfinished_copy_folder(const std::filesystem::path& data_dir, std::string_view record);

// Settles what killed copies left, with the records `stored` of instances.json, before any command of an
// instance runs: for each record of unfinished-copies (named by a UUID) that `may_settle` allows, the copy's
// folder goes; unless its instance is stored, so does the folder it was moved to (only the folder with the
// copy's identity, or the empty folder claimed for it); then the record. An unreadable record, or one whose
// folder is not directly in the instances folder, is kept and only its copy folder goes. Answers how many
// records were settled; never throws.
std::size_t settle_unfinished_copies(
    const std::filesystem::path& data_dir, const std::vector<MinecraftInstance>& stored,
    const std::function<bool(const std::filesystem::path& record)>& may_settle = {});

}  // namespace tolvar::instance
