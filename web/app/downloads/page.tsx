export default function DownloadsPage() {
  return null;
}
