export default function ModsPage() {
  return null;
}
