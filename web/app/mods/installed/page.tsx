export default function InstalledModsPage() {
  return null;
}
